#include "platform/linux/GlobalHotKey.h"

#include "core/Log.h"
#include "platform/linux/X11Ewmh.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace wobblefen {

namespace {

// The lock keys a grab must ignore: Caps Lock, and Num Lock on Mod2 as nearly every keymap has it.
constexpr quint16 kLockMasks = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;
constexpr std::array<quint16, 4> kLockVariants = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                  XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// The letter keys of the classic key-code numbering, as lower-case keysyms (equal to Latin-1).
constexpr std::array<std::pair<quint32, char>, 26> kLetterKeys = {{
    {0, 'a'},  {11, 'b'}, {8, 'c'},  {2, 'd'},  {14, 'e'}, {3, 'f'},  {5, 'g'},  {4, 'h'},  {34, 'i'},
    {38, 'j'}, {40, 'k'}, {37, 'l'}, {46, 'm'}, {45, 'n'}, {31, 'o'}, {35, 'p'}, {12, 'q'}, {15, 'r'},
    {1, 's'},  {17, 't'}, {32, 'u'}, {9, 'v'},  {13, 'w'}, {7, 'x'},  {16, 'y'}, {6, 'z'},
}};

// The process-wide state: one handler slot, whether the event filter is installed, and every
// combination any registrar holds.
GlobalHotKey::Handler& handlerSlot() {
    static GlobalHotKey::Handler handler;
    return handler;
}
std::vector<GlobalHotKey::Ref>& grabbed() {
    static std::vector<GlobalHotKey::Ref> refs;
    return refs;
}

quint16 xModifiers(quint32 modifiers) {
    quint16 mask = 0;
    if (modifiers & GlobalHotKey::kCommand)
        mask |= XCB_MOD_MASK_4; // Super
    if (modifiers & GlobalHotKey::kShift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & GlobalHotKey::kOption)
        mask |= XCB_MOD_MASK_1; // Alt
    if (modifiers & GlobalHotKey::kControl)
        mask |= XCB_MOD_MASK_CONTROL;
    return mask;
}

// The X key code that produces the keysym on this keyboard; 0 when none does.
xcb_keycode_t keycodeFor(xcb_connection_t* connection, xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, quint8(count)), nullptr),
        &std::free);
    if (!mapping || mapping->keysyms_per_keycode == 0)
        return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    for (int i = 0; i < total; i += perKey) {
        if (keysyms[i] == keysym)
            return xcb_keycode_t(setup->min_keycode + i / perKey);
    }
    return 0;
}

bool grab(xcb_connection_t* connection, xcb_window_t root, xcb_keycode_t keycode, quint16 modifiers) {
    std::vector<quint16> held;
    for (const quint16 variant : kLockVariants) {
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_grab_key_checked(connection, 1, root, modifiers | variant, keycode,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) {
            std::free(error);
            // Held by another client: give back the variants taken so far.
            for (const quint16 taken : held)
                xcb_ungrab_key(connection, keycode, root, modifiers | taken);
            xcb_flush(connection);
            return false;
        }
        held.push_back(variant);
    }
    return true;
}

void ungrab(xcb_connection_t* connection, xcb_window_t root, const GlobalHotKey::Ref& ref) {
    for (const quint16 variant : kLockVariants)
        xcb_ungrab_key(connection, xcb_keycode_t(ref.keycode), root, ref.modifiers | variant);
    // A round trip, so the key is free for other clients once this returns.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Sees key presses of grabbed combinations in Qt's xcb event stream. A held key repeats: as more
// presses (detectable auto-repeat), or as a release and a press with the same time stamp; either
// way the hot key counts once, until the key is really let go.
class HotKeyFilter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const quint8 type = event->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return false;
        const auto* key = static_cast<const xcb_key_press_event_t*>(message);
        // The key was let go, whatever modifiers are still held.
        if (type == XCB_KEY_RELEASE && m_down.erase(key->detail) > 0)
            m_released[key->detail] = key->time;
        const quint16 modifiers = key->state & 0xff & ~kLockMasks;
        const auto& refs = grabbed();
        const auto found = std::find_if(refs.begin(), refs.end(), [&](const GlobalHotKey::Ref& ref) {
            return ref.keycode == key->detail && ref.modifiers == modifiers;
        });
        if (found == refs.end())
            return false;
        if (type == XCB_KEY_PRESS) {
            const auto released = m_released.find(key->detail);
            const bool repeat = m_down.contains(key->detail) ||
                                (released != m_released.end() && released->second == key->time);
            m_down.insert(key->detail);
            if (!repeat)
                GlobalHotKey::hotKeyPressed(found->id);
        }
        return true; // the release of a hot key is ours too
    }

private:
    // Hot keys pressed and not yet let go, and when each was last let go.
    std::set<xcb_keycode_t> m_down;
    std::map<xcb_keycode_t, xcb_timestamp_t> m_released;
};

} // namespace

GlobalHotKey::GlobalHotKey(Handler handler) : m_handler(std::move(handler)) {}

GlobalHotKey::~GlobalHotKey() {
    const std::shared_ptr<X11Ewmh> x11 = X11Ewmh::fromApplication();
    auto& all = grabbed();
    for (const std::optional<Ref>& ref : m_refs) {
        if (!ref)
            continue;
        const auto mine = std::find(all.begin(), all.end(), *ref);
        if (mine != all.end())
            all.erase(mine);
        if (x11 && x11->isUsable())
            ungrab(x11->connection(), x11->root(), *ref);
    }
}

std::optional<GlobalHotKey::Identifier> GlobalHotKey::identifier(quint32 raw) {
    switch (raw) {
    case quint32(Identifier::openChat):
        return Identifier::openChat;
    case quint32(Identifier::lookAtScreen):
        return Identifier::lookAtScreen;
    default:
        return std::nullopt;
    }
}

void GlobalHotKey::registerHotKey(Identifier identifier, quint32 keyCode, quint32 modifiers) {
    std::optional<Ref> ref;
    const std::shared_ptr<X11Ewmh> x11 = X11Ewmh::fromApplication();
    const auto letter = std::find_if(kLetterKeys.begin(), kLetterKeys.end(),
                                     [&](const auto& entry) { return entry.first == keyCode; });
    if (x11 && x11->isUsable() && letter != kLetterKeys.end()) {
        const xcb_keycode_t keycode = keycodeFor(x11->connection(), xcb_keysym_t(letter->second));
        const quint16 mask = xModifiers(modifiers);
        if (keycode != 0 && grab(x11->connection(), x11->root(), keycode, mask)) {
            ref = Ref{keycode, mask, quint32(identifier)};
            grabbed().push_back(*ref);
        }
    }
    if (!ref)
        rurezLog(QStringLiteral("hot key not registered"));
    m_refs.push_back(ref);
    installHandlerIfNeeded();
}

void GlobalHotKey::installHandlerIfNeeded() {
    handlerSlot() = m_handler;
    static bool installed = false;
    if (installed || !QCoreApplication::instance())
        return;
    installed = true;
    // Lives as long as the process, as the filter must.
    QCoreApplication::instance()->installNativeEventFilter(new HotKeyFilter);
}

bool GlobalHotKey::hotKeyPressed(quint32 id) {
    const std::optional<Identifier> which = identifier(id);
    if (!which || !QCoreApplication::instance())
        return true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [which = *which] {
            if (const Handler handler = handlerSlot())
                handler(which);
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace wobblefen
