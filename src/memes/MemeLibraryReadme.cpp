#include "memes/MemeLibrary.h"

#include "records/MemeEmotionTexts.h"

namespace wobblefen {

QString MemeLibrary::curationReadme() {
    static const QString head = QStringLiteral(
        "WOBBLEFEN — MEME LIBRARY\n"
        "\n"
        "Meme mode: after a chat reply, a small classifier judges the emotional register of the\n"
        "exchange, and the rurez briefly becomes a meme from this library that matches it, for a\n"
        "few seconds, before it goes back to its usual self.\n"
        "\n"
        "FOLDERS\n"
        "- This directory is the default folder, \"My Memes\". Images you drop straight in here work\n"
        "  like the classic single-folder library.\n"
        "- Any other subfolder is a folder of its own, with its own memes.json. The easiest way to\n"
        "  make one is Settings → Companion → \"Edit library…\" → \"New folder\".\n"
        "- The \"Community\" subfolder is reserved for the community packs you subscribe to\n"
        "  (Settings → Companion → \"Community memes…\"). They are read-only; remove one by\n"
        "  unsubscribing in the app.\n"
        "- folders.json records each folder's on/off switch (the toggle in the editor). A disabled\n"
        "  folder keeps its files but is never picked. Turning off \"My Memes\" also shelves the\n"
        "  starter memes that come with the app, which ride its switch.\n"
        "\n"
        "HOW TO ADD A MEME\n"
        "1. Drop an image file into a folder (GIF, PNG, JPEG, WebP; GIFs play animated).\n"
        "2. Add an entry to that folder's memes.json:\n"
        "\n"
        "   {\n"
        "     \"memes\": [\n"
        "       { \"file\": \"this-is-fine.gif\", \"emotions\": [\"frustrated\"], \"weight\": 1.0, "
        "\"name\": \"This is fine\" }\n"
        "     ]\n"
        "   }\n"
        "\n"
        "   - file: the image's file name in that folder (required)\n"
        "   - emotions: one or more tags from the list below (required)\n"
        "   - weight: optional, default 1; higher is picked more often among memes sharing an\n"
        "     emotion\n"
        "   - name: optional label for your own reference\n"
        "\n"
        "EMOTION TAGS (pick from these exactly):\n");
    static const QString tail = QStringLiteral(
        "\n"
        "NOTES\n"
        "- With the same file name in several folders, My Memes wins, then your own folders, then\n"
        "  community packs.\n"
        "- Entries with unrecognised tags or missing files are skipped (and logged), not fatal.\n"
        "- Edits are picked up automatically, without a restart; Settings → Companion →\n"
        "  \"Reload library\" forces a rescan.\n"
        "- The classifier can always decide that the moment calls for no meme; an empty or sparse\n"
        "  library means fewer memes, never errors.\n");
    QStringList tags;
    for (const MemeEmotion emotion : allEnumValues<MemeEmotion>())
        tags.append(QStringLiteral("- ") + enumName(emotion) + QStringLiteral(": ") +
                    classifierDescription(emotion));
    return head + tags.join(u'\n') + u'\n' + tail;
}

} // namespace wobblefen
