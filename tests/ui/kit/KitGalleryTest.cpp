// Every kit view together on one page, drawn in the light and the dark theme. Fails on an empty
// render; with WOBBLEFEN_SCREENSHOT_DIR set it also saves the pictures there for a look.
#include "KitTestHelpers.h"

#include "ui/kit/AnnotationText.h"
#include "ui/kit/BubbleShape.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/DraftCard.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/PaperCard.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/RurezBanner.h"
#include "ui/kit/RurezCloseButton.h"
#include "ui/kit/RurezPageTitle.h"
#include "ui/kit/StampLabel.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/StatusPill.h"
#include "ui/kit/StickyNoteView.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QSet>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace wobblefen {
namespace {

// Two chat bubbles, one per tail side, as the chat draws them.
class BubblePair final : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {300, 96}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF left(0, 0, 180, 40), right(width() - 180, 52, 180, 40);
        painter.fillPath(BubbleShape(BubbleTail::Leading).path(left), RevizUvera::paperCream());
        painter.setPen(QPen(RevizUvera::ink(), 1));
        painter.drawPath(BubbleShape(BubbleTail::Leading).inset(0.5).path(left));
        painter.fillPath(BubbleShape(BubbleTail::Trailing).path(right), RevizUvera::markerBlue());
        painter.setFont(DormFonts::system(13));
        painter.setPen(RevizUvera::ink());
        painter.drawText(left.adjusted(12, 0, -12, 0), Qt::AlignVCenter, "How was the lecture?");
        painter.setPen(Qt::white);
        painter.drawText(right.adjusted(12, 0, -12, 0), Qt::AlignVCenter, "Long, but good.");
    }
};

std::unique_ptr<QWidget> buildGallery(Appearance appearance) {
    auto root = test::makeRoot(appearance, {560, 1000});
    root->setObjectName("kitGallery");
    ThemeEnvironment::setAccent(root.get(), AccentChoice::Lavender);
    auto* page = new QVBoxLayout(root.get());
    page->setContentsMargins(24, 20, 24, 24);
    page->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addWidget(
        new RurezPageTitle("Memory", QString("What your companion remembers about you, and why.")));
    header->addWidget(new RurezCloseButton, 0, Qt::AlignTop);
    page->addLayout(header);

    auto* pills = new QHBoxLayout;
    pills->setSpacing(8);
    pills->addWidget(new StatusPill("Connected", RevizUvera::success()));
    pills->addWidget(new StatusPill("Paused", RevizUvera::warning()));
    pills->addWidget(new StatusPill("Offline", RevizUvera::error()));
    pills->addWidget(new StatusPill("Focus", ThemeEnvironment::ravezUvador(root.get())));
    pills->addStretch();
    page->addLayout(pills);

    page->addWidget(new RurezBanner(RurezBanner::Role::Info, "Notes are kept on this computer only."));
    auto* retry = new StampedButton("Retry", {false, {}});
    retry->setObjectName("retryButton");
    page->addWidget(new RurezBanner(RurezBanner::Role::Warning, "The model server did not answer.", retry));
    page->addWidget(new RurezBanner(
        RurezBanner::Role::Error,
        QString("The meeting notes could not be written because the disk is full. ").repeated(4)));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* save = new StampedButton("Save rule", {true, RevizUvera::highlighter()});
    save->setObjectName("saveButton");
    auto* cancel = new StampedButton("Not now", {false, {}});
    cancel->setObjectName("cancelButton");
    auto* disabled = new StampedButton("Sending…", {true, RevizUvera::highlighter()});
    disabled->setObjectName("sendingButton");
    disabled->setEnabled(false);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    buttons->addWidget(disabled);
    buttons->addStretch();
    page->addLayout(buttons);

    auto* cardContent = new QWidget;
    auto* cardColumn = new QVBoxLayout(cardContent);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(6);
    cardColumn->addWidget(new StampLabel("NEW RULE", RevizUvera::redInk(), 11));
    auto* body = new KitLabel("Nudge me when I have been on video sites for 20 minutes.",
                              RevizUvera::onBackground(), DormFonts::system(13));
    body->setWordWrap(true);
    cardColumn->addWidget(body);
    cardColumn->addWidget(
        new AnnotationText("you asked for this one!", RevizUvera::annotationOnBackground(), 18));
    auto* cardButtons = new QHBoxLayout;
    auto* add = new StampedButton("Add", {true, RevizUvera::highlighter()});
    add->setObjectName("addButton");
    cardButtons->addWidget(add);
    cardButtons->addStretch();
    cardColumn->addLayout(cardButtons);
    page->addWidget(new PaperCard(16, RevizUvera::surface(), cardContent));

    auto* draft = new KitLabel("Draft: call the dentist on Tuesday at 10:00.", RevizUvera::onBackground(),
                               DormFonts::system(13));
    draft->setWordWrap(true);
    page->addWidget(new DraftCard(14, draft));

    auto* notes = new QHBoxLayout;
    notes->addWidget(new StickyNoteView("Stretch your legs", QString("after this song"), -2), 0,
                     Qt::AlignTop);
    notes->addWidget(new BubblePair, 1, Qt::AlignTop);
    page->addLayout(notes);
    page->addStretch();
    return root;
}

TEST(KitGallery, RendersInLightAndDark) {
    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const char* name = appearance == Appearance::Dark ? "dark" : "light";
        SCOPED_TRACE(name);
        auto root = buildGallery(appearance);
        root->show();
        QCoreApplication::processEvents();
        const QImage image = test::render(*root);
        ASSERT_FALSE(image.isNull());
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 50);
        // Every interactive view can be found by name.
        for (const char* button : {"saveButton", "cancelButton", "sendingButton", "addButton", "retryButton"})
            EXPECT_NE(root->findChild<StampedButton*>(button), nullptr) << button;
        EXPECT_NE(root->findChild<RurezCloseButton*>("rurezCloseButton"), nullptr);
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            EXPECT_TRUE(image.save(QDir(folder).filePath(QStringLiteral("kit-%1.png").arg(name))));
        }
    }
}

} // namespace
} // namespace wobblefen
