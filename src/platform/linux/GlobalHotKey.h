#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

namespace wobblefen {

// System-wide key combinations that reach the app whichever application is in front. On X11 each
// combination is a passive grab on the root window (with every Caps Lock / Num Lock variant) seen
// through a native event filter; elsewhere nothing registers. One handler slot serves the whole
// process: the registrar that registered last receives every hot key, and a press is handed to it
// from the event loop, never from inside the filter. GUI thread only.
class GlobalHotKey final {
public:
    enum class Identifier : quint32 { openChat = 1, lookAtScreen = 2 };
    using Handler = std::function<void(Identifier)>;

    // Modifier bits as callers give them (the classic hot-key modifier mask): the command bit is
    // the Super key here.
    static constexpr quint32 kCommand = 0x100;
    static constexpr quint32 kShift = 0x200;
    static constexpr quint32 kOption = 0x800;
    static constexpr quint32 kControl = 0x1000;
    // Key codes of the letter keys in the same classic numbering.
    static constexpr quint32 kKeyK = 40;
    static constexpr quint32 kKeyL = 37;

    // One grabbed combination: the X key code and modifier state without lock keys.
    struct Ref {
        quint32 keycode = 0;
        quint16 modifiers = 0;
        quint32 id = 0;
        bool operator==(const Ref&) const = default;
    };

    explicit GlobalHotKey(Handler handler);
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    static std::optional<Identifier> identifier(quint32 raw);

    // Registers one combination; a combination that cannot be grabbed (held by another client, a
    // key this keyboard lacks, no X server) adds an absent entry and never fires. Reports nothing.
    void registerHotKey(Identifier identifier, quint32 keyCode, quint32 modifiers);
    const std::vector<std::optional<Ref>>& refs() const { return m_refs; }

    // What a press of a registered combination with this hot-key id does: for 1 and 2 the handler
    // in the process-wide slot is called from the event loop (nothing when the slot is empty);
    // any other id calls nothing. Always true: the press counts as handled.
    static bool hotKeyPressed(quint32 id);

private:
    void installHandlerIfNeeded();

    std::vector<std::optional<Ref>> m_refs;
    Handler m_handler;
};

} // namespace wobblefen
