#pragma once

#include <QByteArray>
#include <QString>

namespace wobblefen {

// What an error answer of the maker's backend says for people: the "reason" its JSON body gives,
// else the body itself as UTF-8 text (nothing when it is not UTF-8), cut to its first
// `maxCharacters` characters.
QString serverReason(const QByteArray& body, int maxCharacters = 200);

} // namespace wobblefen
