// Feeds arbitrary model replies to the meeting notes readers: a chunk reply rendered at a chunk
// start taken from the input (any double, NaN and infinities included), and a merge reply. Aborts
// when rendered notes are neither sections nor the reply itself, or when a merge gives blank notes.
#include "notes/ChunkNotesAssembler.h"
#include "notes/NoteTakerService.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace wobblefen;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(silence);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    double chunkStart = 0;
    if (size >= sizeof(double)) {
        std::memcpy(&chunkStart, data, sizeof(double));
        data += sizeof(double);
        size -= sizeof(double);
    }
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    // An item's text keeps its inner line breaks, so only the shape of the start is fixed.
    const QString rendered = ChunkNotesAssembler::render(reply, chunkStart);
    check(rendered.isEmpty() || rendered == reply.trimmed() || rendered.startsWith(QStringLiteral("## ")));
    ChunkNotesAssembler::parseMMSS(reply);
    ChunkNotesAssembler::mmss(chunkStart);

    const std::optional<QString> merged = NoteTakerService::renderMergedNotes(reply);
    check(!merged || !merged->trimmed().isEmpty());
    return 0;
}
