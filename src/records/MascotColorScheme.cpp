#include "records/MascotColorScheme.h"

namespace wobblefen {

namespace {

MascotColorScheme mouseScheme(const char* id, const char* name, std::uint32_t body, std::uint32_t outerEars,
                              std::uint32_t innerEars, std::uint32_t nose, std::uint32_t belly,
                              std::uint32_t feet, std::uint32_t eyes) {
    return {QString::fromLatin1(id),
            QString::fromLatin1(name),
            {{u'B', PixelRGB::hex(body)},
             {u'E', PixelRGB::hex(outerEars)},
             {u'e', PixelRGB::hex(innerEars)},
             {u'N', PixelRGB::hex(nose)},
             {u'L', PixelRGB::hex(belly)},
             {u'F', PixelRGB::hex(feet)}},
            PixelRGB::hex(eyes),
            PixelRGB::hex(body)};
}

// The mouth is drawn in the eye colour.
MascotColorScheme axolotlScheme(const char* id, const char* name, std::uint32_t body, std::uint32_t gills,
                                std::uint32_t belly, std::uint32_t eyes) {
    return {QString::fromLatin1(id),
            QString::fromLatin1(name),
            {{u'B', PixelRGB::hex(body)},
             {u'G', PixelRGB::hex(gills)},
             {u'L', PixelRGB::hex(belly)},
             {u'S', PixelRGB::hex(eyes)}},
            PixelRGB::hex(eyes),
            PixelRGB::hex(body)};
}

} // namespace

const QList<MascotColorScheme>& MascotColorScheme::mouseSchemes() {
    static const QList<MascotColorScheme> schemes{
        mouseScheme("original", "Original", 0x968E8C, 0x6C6260, 0xD6A29E, 0xC47478, 0xCCC3BD, 0xBA908C,
                    0x282224),
        mouseScheme("brown", "Brown", 0x966E50, 0x664834, 0xD6A29E, 0xC47478, 0xD8BEA6, 0x825E44, 0x2C2018),
        mouseScheme("white", "White", 0xE9E3DD, 0xB0A6A0, 0xE5ACA8, 0xCD747A, 0xF5F0EA, 0xCEC4BD, 0x322C2E),
    };
    return schemes;
}

const QList<MascotColorScheme>& MascotColorScheme::axolotlSchemes() {
    static const QList<MascotColorScheme> schemes{
        axolotlScheme("golden", "Golden", 0xF0D082, 0xBA7E32, 0xFAEABC, 0x3A2A1A),
        axolotlScheme("pink", "Pink", 0xF0B0C2, 0xC25478, 0xFADCE6, 0x34242C),
        axolotlScheme("blue", "Blue", 0xA6CEEA, 0x5280BA, 0xD8EEFA, 0x222C3A),
        axolotlScheme("lavender", "Lavender", 0xC6B4E6, 0x7E5EB2, 0xE6DCF6, 0x2C223A),
    };
    return schemes;
}

const MascotColorScheme& MascotColorScheme::original() {
    return mouseSchemes().first();
}

const QList<MascotColorScheme>& MascotColorScheme::schemes(Mascot mascot) {
    return mascot == Mascot::axolotl ? axolotlSchemes() : mouseSchemes();
}

MascotColorScheme MascotColorScheme::forID(const QString& id, Mascot mascot) {
    const auto& list = schemes(mascot);
    for (const MascotColorScheme& scheme : list) {
        if (scheme.id == id)
            return scheme;
    }
    return list.first();
}

} // namespace wobblefen
