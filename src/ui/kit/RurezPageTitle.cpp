#include "ui/kit/RurezPageTitle.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"

#include <QVBoxLayout>

namespace wobblefen {

RurezPageTitle::RurezPageTitle(const QString& title, std::optional<QString> subtitle, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_title = new KitLabel(title, RevizUvera::onBackground(), DormFonts::system(17, QFont::Bold), this);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    if (subtitle) {
        m_subtitle = new KitLabel(*subtitle, RevizUvera::onBackgroundSoft(), DormFonts::system(12), this);
        m_subtitle->setObjectName(QStringLiteral("pageSubtitle"));
        m_subtitle->setWordWrap(true);
        column->addWidget(m_subtitle);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

} // namespace wobblefen
