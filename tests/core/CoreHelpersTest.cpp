#include "core/IDPrefix.h"
#include "core/Json.h"
#include "core/ServerReason.h"
#include "core/SessionBoundary.h"
#include "core/SystemZone.h"
#include "core/Text.h"

#include "support/FakeClock.h"
#include "support/TempDataDir.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

struct Record {
    QUuid id;
    QString name;
};

TEST(IDPrefix, ShortIdAndResolution) {
    const Record a{QUuid::fromString(QStringLiteral("3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34")),
                   QStringLiteral("a")};
    const Record b{QUuid::fromString(QStringLiteral("7D000000-0000-4000-8000-000000000001")),
                   QStringLiteral("b")};
    const Record twinA{QUuid::fromString(QStringLiteral("AAAAAAAA-1111-4000-8000-000000000001")),
                       QStringLiteral("t1")};
    const Record twinB{QUuid::fromString(QStringLiteral("AAAAAAAA-2222-4000-8000-000000000001")),
                       QStringLiteral("t2")};
    EXPECT_EQ(IDPrefix::shortId(a.id), QStringLiteral("3f2a9c1e"));

    using Kind = IDPrefixResolution<Record>::Kind;
    struct Case {
        const char* prefix;
        QList<Record> records;
        Kind kind;
        const char* found;
    };
    const QList<Record> all{a, b, twinA, twinB};
    const Case cases[] = {
        {"3f2a9c1e", all, Kind::found, "a"},
        {"3F2A9C1E", all, Kind::found, "a"},
        {"3f2a", all, Kind::found, "a"},
        {"3f2a9c1e-0b7d", all, Kind::found, "a"},
        {"3f2a9c1e0b7d", all, Kind::unknown, nullptr},
        {" 3f2a9c1e", all, Kind::unknown, nullptr},
        {"3f2a9c1e ", all, Kind::unknown, nullptr},
        {"[id:3f2a9c1e]", all, Kind::unknown, nullptr},
        {"aaaaaaaa", all, Kind::ambiguous, nullptr},
        {"aaaaaaaa-2", all, Kind::found, "t2"},
        {"3f2a9c1e", {a, a}, Kind::ambiguous, nullptr},
        {"3f2a9c1e", {}, Kind::unknown, nullptr},
        {"", {}, Kind::unknown, nullptr},
        {"", {b}, Kind::found, "b"},
        {"", {a, b}, Kind::ambiguous, nullptr},
    };
    for (const Case& c : cases) {
        const auto result = IDPrefix::resolve(QString::fromLatin1(c.prefix), c.records);
        EXPECT_EQ(result.kind, c.kind) << c.prefix;
        if (c.found) {
            ASSERT_TRUE(result.record) << c.prefix;
            EXPECT_EQ(result.record->name, QString::fromLatin1(c.found));
        } else {
            EXPECT_FALSE(result.record) << c.prefix;
        }
    }
}

TEST(SessionBoundary, DayKeyIsTheLocalDate) {
    // Asked in turn, as the poll asks: each answer must also hold at the edges of the day asked
    // just before it, in another zone at the same instant, and back on an earlier day.
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone newYork("America/New_York");
    struct Case {
        const char* time;
        QTimeZone zone;
        const char* key;
    };
    const Case cases[] = {
        {"2025-03-07T23:59:00-05:00", newYork, "2025-03-07"}, // UTC is already 8 March
        {"2025-03-08T04:59:00Z", newYork, "2025-03-07"},
        {"2025-03-07T23:30:00Z", berlin, "2025-03-08"},
        {"2025-03-29T22:59:59.999Z", berlin, "2025-03-29"},
        {"2025-03-29T23:00:00Z", berlin, "2025-03-30"}, // midnight in Berlin
        {"2025-03-30T00:30:00Z", berlin, "2025-03-30"}, // the night clocks go forward
        {"2025-03-30T21:59:59.999Z", berlin, "2025-03-30"}, // a 23-hour day: it ends at 22:00Z
        {"2025-03-30T22:00:00Z", berlin, "2025-03-31"},
        {"2025-03-30T22:30:00Z", newYork, "2025-03-30"},
        {"2025-03-30T22:30:00Z", berlin, "2025-03-31"},
        {"2025-10-25T22:30:00Z", berlin, "2025-10-26"}, // and back
        {"2025-10-26T22:59:59Z", berlin, "2025-10-26"},
        {"2025-03-30T12:00:00Z", berlin, "2025-03-30"},
        {"0987-06-01T12:00:00Z", QTimeZone::utc(), "0987-06-01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionBoundary::dayKey(at(c.time), c.zone), QString::fromLatin1(c.key)) << c.time;
}

TEST(SessionBoundary, DayKeyFollowsTheSystemZone) {
    test::ScopedTimeZone zone("America/New_York");
    EXPECT_EQ(SessionBoundary::dayKey(at("2025-03-08T04:59:00Z")), QStringLiteral("2025-03-07"));
}

TEST(SystemZone, AZoneSetForTheProcessCountsAtOnce) {
    // The zone is kept between lookups; a new TZ must not be answered with the kept one.
    for (const char* name : {"Asia/Tokyo", "America/New_York", "Asia/Tokyo"}) {
        test::ScopedTimeZone zone(name);
        EXPECT_EQ(systemZone().id(), QByteArray(name));
        EXPECT_EQ(systemZone().id(), QByteArray(name)) << "and again from the kept answer";
    }
}

TEST(Text, CountsAndCutsGraphemeClusters) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one cluster
    const QString accented = QStringLiteral("e\u0301");                                  // one cluster
    EXPECT_EQ(Text::graphemeCount(QString()), 0);
    EXPECT_EQ(Text::graphemeCount(QStringLiteral("abc")), 3);
    EXPECT_EQ(Text::graphemeCount(family + accented + QStringLiteral("x")), 3);
    EXPECT_EQ(Text::graphemeCount(QStringLiteral("a\r\nb")), 3);
    EXPECT_EQ(Text::graphemeCount(QStringLiteral("Caf\u00e9 \u00fc\u00df\u0301")),
              7); // precomposed, then a mark
    EXPECT_EQ(Text::graphemePrefix(QStringLiteral("Zo\u00eb\u00a0x"), 3), QStringLiteral("Zo\u00eb"));
    EXPECT_EQ(Text::graphemePrefix(family + accented + QStringLiteral("x"), 2), family + accented);
    EXPECT_EQ(Text::graphemePrefix(QStringLiteral("abc"), 10), QStringLiteral("abc"));
    EXPECT_EQ(Text::graphemeSuffix(QStringLiteral("x") + family, 1), family);
    EXPECT_EQ(Text::estimateTokens(QStringLiteral("abcde")), 2);
    EXPECT_EQ(Text::estimateTokens(QStringLiteral("abcd")), 1);
    EXPECT_EQ(Text::estimateTokens(QString()), 0);
}

// Qt's finder tells of boundaries inside characters past the basic plane after some letters; none
// of them counts or cuts, forwards or backwards.
TEST(Text, NoBoundaryFallsBetweenTheHalvesOfACharacter) {
    const QString ka = QStringLiteral("\u0915");
    const QString man = QStringLiteral("\U0001F468");
    const QString bold = QStringLiteral("\U0001D400");
    struct Case {
        const char* name;
        QString text;
        QList<qsizetype> boundaries;
    };
    const Case cases[] = {
        {"a letter and two men", ka + man + man, {1, 3, 5}},
        {"letters each with a man", QString(ka + man).repeated(3), {1, 3, 4, 6, 7, 9}},
        {"a letter and a mathematical letter", ka + bold + u'x', {1, 3, 4}},
        {"a man alone", man, {2}},
        {"a lone high half at the end", ka + man.left(1), {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Text::GraphemeBoundaries forwards(c.text);
        QList<qsizetype> found;
        for (qsizetype at = forwards.toNextBoundary(); at != -1; at = forwards.toNextBoundary())
            found << at;
        EXPECT_EQ(found, c.boundaries);
        Text::GraphemeBoundaries backwards(c.text);
        backwards.toEnd();
        QList<qsizetype> back{c.text.size()};
        for (qsizetype at = backwards.toPreviousBoundary(); at > 0; at = backwards.toPreviousBoundary())
            back.prepend(at);
        EXPECT_EQ(back, c.boundaries);
        for (qsizetype at = 1; at < c.text.size(); ++at) {
            backwards.setPosition(at);
            EXPECT_EQ(backwards.isAtBoundary(), c.boundaries.contains(at)) << at;
        }
        EXPECT_EQ(Text::graphemeCount(c.text), c.boundaries.size());
        for (int n = 1; n <= c.boundaries.size(); ++n) {
            EXPECT_EQ(Text::graphemePrefix(c.text, n), c.text.left(c.boundaries[n - 1])) << n;
            const qsizetype from = n < c.boundaries.size() ? c.boundaries[c.boundaries.size() - n - 1] : 0;
            EXPECT_EQ(Text::graphemeSuffix(c.text, n), c.text.mid(from)) << n;
        }
    }
}

// What an error answer says for people: its JSON "reason", else its text; 200 characters at most.
TEST(ServerReason, TheReasonElseTheText) {
    const std::pair<QByteArray, QString> cases[] = {
        {R"({"reason":"No such file is stored"})", QStringLiteral("No such file is stored")},
        {R"({"code":7,"reason":"Not enough room"})", QStringLiteral("Not enough room")},
        {"{\"reason\":\"" + QByteArray(250, 'r') + "\"}", QString(200, u'r')},
        {R"({"reason":"\u00e9t\u00e9"})", QStringLiteral("\u00e9t\u00e9")},
        {R"({"reason":""})", QStringLiteral(R"({"reason":""})")},
        {R"({"reason":7})", QStringLiteral(R"({"reason":7})")},
        {R"(["reason"])", QStringLiteral(R"(["reason"])")},
        {R"({"error":"boom"})", QStringLiteral(R"({"error":"boom"})")},
        {"Bad Gateway", QStringLiteral("Bad Gateway")},
        {QByteArray(300, 'x'), QString(200, u'x')},
        {"\xff\xfe", QString()},
        {QByteArray(), QString()},
    };
    for (const auto& [body, reason] : cases)
        EXPECT_EQ(serverReason(body), reason) << body.left(40).toStdString();
}

TEST(JsonDates, StoredFormOnly) {
    EXPECT_EQ(isoDateText(at("2025-03-01T10:30:00.750+01:00")), QStringLiteral("2025-03-01T09:30:00Z"));
    EXPECT_EQ(fileTimestamp(at("2025-03-01T09:30:00Z")), QStringLiteral("2025-03-01T09-30-00Z"));
    EXPECT_TRUE(parseIsoDateStrict(QStringLiteral("2025-03-01T09:30:00Z")));
    for (const char* bad :
         {"2025-03-01T09:30:00.5Z", "2025-03-01T09:30:00+00:00", "2025-03-01", "2025-13-01T09:30:00Z", ""})
        EXPECT_FALSE(parseIsoDateStrict(QString::fromLatin1(bad))) << bad;
}

enum class Colour { red, deepBlue };

} // namespace

template <> struct wobblefen::EnumNames<Colour> {
    static constexpr std::array names{std::pair{Colour::red, "red"}, std::pair{Colour::deepBlue, "deepBlue"}};
};

namespace {

TEST(JsonReader, StrictLenientAndTypeChecks) {
    const QJsonValue json = decodeJsonDocument(R"({"s":"x","n":2,"f":2.5,"b":true,"nul":null,"e":"deepBlue",
        "bad":"Red","d":"2025-03-01T09:30:00Z","u":"3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34","l":["a","b"]})");
    const JsonReader r(json, QStringLiteral("Test"));
    EXPECT_EQ(r.string(QStringLiteral("s")), QStringLiteral("x"));
    EXPECT_EQ(r.integer(QStringLiteral("n")), 2);
    EXPECT_THROW(r.integer(QStringLiteral("f")), DecodeError);
    EXPECT_EQ(r.string(QStringLiteral("missing"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    EXPECT_EQ(r.string(QStringLiteral("nul"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    EXPECT_FALSE(r.optString(QStringLiteral("nul")));
    EXPECT_THROW(r.string(QStringLiteral("missing")), DecodeError);
    EXPECT_THROW(r.string(QStringLiteral("n")), DecodeError);
    EXPECT_THROW(r.string(QStringLiteral("n"), QStringLiteral("dflt")),
                 DecodeError); // wrong type never defaults
    EXPECT_THROW(r.boolean(QStringLiteral("n")), DecodeError);
    EXPECT_EQ(r.enumValue<Colour>(QStringLiteral("e")), Colour::deepBlue);
    EXPECT_THROW(r.enumValue<Colour>(QStringLiteral("bad")), DecodeError);
    EXPECT_EQ(r.date(QStringLiteral("d")), at("2025-03-01T09:30:00Z"));
    EXPECT_THROW(r.date(QStringLiteral("s")), DecodeError);
    EXPECT_EQ(r.uuid(QStringLiteral("u")).toString(QUuid::WithoutBraces),
              QStringLiteral("3f2a9c1e-0b7d-4e21-9a55-6c0d2f8e1b34"));
    EXPECT_EQ(r.stringList(QStringLiteral("l")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_THROW(JsonReader(QJsonValue(1), QStringLiteral("Test")), DecodeError);
    EXPECT_EQ(enumName(Colour::deepBlue), QStringLiteral("deepBlue"));
}

TEST(JsonDocument, EncodesSortedEscapedAndFinite) {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("zeta"), QStringLiteral("a/b"));
    JsonWrite::put(o, QStringLiteral("alpha"), std::optional<QString>());
    JsonWrite::put(o, QStringLiteral("beta"), at("2025-03-01T09:30:00.900Z"));
    const QByteArray bytes = encodeJsonDocument(o);
    EXPECT_TRUE(bytes.contains("\"a\\/b\""));
    EXPECT_FALSE(bytes.contains("alpha"));
    EXPECT_LT(bytes.indexOf("beta"), bytes.indexOf("zeta"));
    EXPECT_TRUE(bytes.contains("2025-03-01T09:30:00Z"));
    EXPECT_EQ(decodeJsonDocument(bytes).toObject().value(QStringLiteral("zeta")).toString(),
              QStringLiteral("a/b"));
    QJsonObject bad;
    bad.insert(QStringLiteral("x"), QJsonArray{std::numeric_limits<double>::infinity()});
    EXPECT_THROW(encodeJsonDocument(bad), EncodeError);
    EXPECT_THROW(decodeJsonDocument(""), DecodeError);
}

} // namespace
