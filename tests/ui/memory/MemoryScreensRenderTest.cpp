// The memory inspector and the memory review sheet drawn whole at their minimum size, fresh and
// filled, in the light and the dark theme. Fails on a crash or an empty render; the pictures are
// saved under the build tree for a look.
#include "MemoryScreensFixture.h"

#include "support/ImageColours.h"
#include "ui/memory/MemoryInspectorView.h"
#include "ui/memory/MemoryReviewView.h"

#include <QScrollArea>
#include <QSet>

namespace wobblefen::test {
namespace {

class MemoryScreensRenderTest : public MemoryScreensTest {
protected:
    void fill() {
        startSession();
        reference().proposeSection("hobbies.climbing", "Climbing",
                                   "Gyms, grades, partners and the trips being planned for the summer");
        addPattern("Studies late the night before an exam, then sleeps in", 0.66);
        addNote("Prefers studying in the library after 8 pm, when it is quiet and the good desks are free",
                MemoryCategory::preferences, "2025-03-05T10:00:00Z", MemoryKind::preference,
                MemorySource::explicitUser);
        addNote("Working on the thesis draft", MemoryCategory::currentContext);
        addMeeting("zoom", 1830, MeetingRecord::Status::done);
        addMeeting("youtube", 95, MeetingRecord::Status::processing, "2025-03-05T19:00:00Z");
        DatedObservation o;
        o.id = QUuid::createUuid();
        o.occurredAt = at("2025-03-04T18:30:00Z");
        o.recordedAt = o.occurredAt;
        o.summary = QStringLiteral("Was nudged about the essay and started an outline");
        o.observedFacts = {QStringLiteral("opened the essay file"), QStringLiteral("wrote four headings")};
        o.inference = QStringLiteral("the nudge helped");
        o.source = ObservationSource::intervention;
        coordinator->observations().add(o);
        addItem(QStringLiteral("academics.deadlines"), QStringLiteral("Essay"), "2025-03-04T15:00:00Z");
        store(period(
            PeriodType::day, "2025-03-03T00:00:00Z", "2025-03-03T23:59:59Z",
            QStringLiteral("Gym in the morning, lectures all afternoon, and a long evening in the library "
                           "finishing the lab report that was due at midnight.")));
        store(period(PeriodType::week, "2025-02-24T00:00:00Z", "2025-03-02T23:59:59Z",
                     QStringLiteral("A steady week: the essay got going and the gym habit held.")));
        coordinator->refresh(clock->now());
    }

    void check(QDialog* screen, const QString& name, Appearance appearance) {
        screen->open();
        settle();
        QTest::qWait(20);
        // Every row opened, so the picture shows the details too.
        for (QAbstractButton* toggle : screen->findChildren<QAbstractButton*>("observationToggle"))
            toggle->click();
        settle();
        const QImage image = render(*screen);
        EXPECT_EQ(image.size(), screen->minimumSize());
        EXPECT_GT(colourCount(image), 30) << "an empty render";
        for (QAbstractButton* button : screen->findChildren<QAbstractButton*>())
            EXPECT_FALSE(button->objectName().isEmpty()) << button->metaObject()->className();
        saveShot(image, name, appearance);
        // The whole list too, for a look at the rows below the fold.
        if (auto* scroll = screen->findChild<QScrollArea*>())
            saveShot(render(*scroll->widget()), name + "-list", appearance);
        screen->close();
        settle();
    }

    void checkBoth(const QString& state) {
        for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
            SCOPED_TRACE(appearance == Appearance::Dark ? "dark" : "light");
            ThemeEnvironment::setAppearance(presenter.get(), appearance);
            check(new MemoryInspectorView(*sheets, std::make_shared<FakeDialogs>(), presenter.get()),
                  "memory-inspector-" + state, appearance);
            check(new MemoryReviewView(*sheets, presenter.get()), "memory-review-" + state, appearance);
        }
    }
};

TEST_F(MemoryScreensRenderTest, FreshAndFilledInLightAndDark) {
    checkBoth("fresh");
    fill();
    checkBoth("filled");
}

} // namespace
} // namespace wobblefen::test
