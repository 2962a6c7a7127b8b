/*
 * Shows one share request at a time as a panel of widgets and carries out its buttons' actions.
 * present() stores the request in a single shared state and then builds the sheet; the copy and
 * mail actions read the request from that state, not from the widgets. They therefore work without
 * a sheet on screen, but do nothing and return false until something has been presented.
 */
#include "platform/ads/share_sheet.h"

#include <SDL.h>

#include "platform/ads/overlay_widgets.h"
#include "platform/app/application.h"
#include "platform/app/log.h"
#include "platform/core/world.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_style.h"

namespace kelm {

using overlay::Place;

namespace {
// close() empties only `sheet`, so the request and the count outlive the sheet; clear() resets all
// three.
struct State {
    std::optional<ShareRequest> last;
    int count = 0;
    Ref<SceneObject> sheet;
};
State& state() {
    static State s;
    return s;
}
}  // namespace

// Encodes byte by byte, so "a b&c" becomes "a%20b%26c" and a UTF-8 "é" becomes "%C3%A9". Encoding
// '&' keeps it in the text from starting a new field of the address.
std::string ShareSheet::mailtoURL(const std::string& subject, const std::string& body) {
    auto enc = [](const std::string& s) {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        // Unsigned matters: with a signed char, bytes from 0x80 up would give a negative index
        // into `hex`.
        for (unsigned char c : s) {
            bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
            if (plain) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                // High four bits first, then the low four: '&' is 0x26, giving '2' and '6'.
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    };
    return "mailto:?subject=" + enc(subject) + "&body=" + enc(body);
}

void ShareSheet::present(const ShareRequest& r) {
    State& s = state();
    // Recorded before the world check, so a run without a world still counts the request.
    s.last = r;
    ++s.count;
    World* w = World::currentOrNull();
    if (!w) return;
    if (SceneObject* old = s.sheet.get()) w->destroyImmediate(old);
    SceneObject* root = overlay::canvas(*w, "Share sheet", kSortOrder);
    Image* dim =
        overlay::panel(root, "Backdrop", Place::fill(), {0.02f, 0.03f, 0.05f, 0.7f}, 0, false);
    // A sheet rising from the bottom edge, as on a phone.
    Image* card = overlay::panel(&dim->gameObject(), "Sheet",
                                 {{0.5f, 0}, {0.5f, 0}, {0, 24}, {720, 380}, {0.5f, 0}},
                                 {0.07f, 0.08f, 0.11f, 0.97f}, 18, true);
    SceneObject* c = &card->gameObject();
    // Stretched across the card's top: 720 - 40 = 680 units wide, and with its centre 44 below the
    // top edge it covers 16 to 72.
    overlay::label(c, "Title", {{0, 1}, {1, 1}, {0, -44}, {-40, 56}}, r.title, 36, true,
                   TextAnchor::MiddleCenter, uistyle::kGold);
    overlay::label(c, "Subject", {{0, 1}, {1, 1}, {0, -100}, {-60, 34}}, r.subject, 22, true,
                   TextAnchor::MiddleLeft);
    overlay::label(c, "Body", {{0, 1}, {1, 1}, {0, -160}, {-60, 70}}, r.text, 20, false,
                   TextAnchor::UpperLeft, uistyle::kTextDim);
    // The three buttons are 210 wide and 230 apart, which leaves gaps of 20 and keeps the row
    // inside the 720-wide card.
    overlay::button(
        c, "Copy to clipboard", {{0.5f, 0}, {0.5f, 0}, {-230, 40}, {210, 56}, {0.5f, 0}},
        "Copy to clipboard",
        [] {
            // The result is not looked at: the sheet closes after a failed copy too, and the
            // reason is in the log.
            copyToClipboard();
            close();
        },
        20);
    overlay::button(
        c, "Send by e-mail", {{0.5f, 0}, {0.5f, 0}, {0, 40}, {210, 56}, {0.5f, 0}},
        "Send by e-mail",
        [] {
            sendByMail();
            close();
        },
        20);
    overlay::button(
        c, "Close share sheet", {{0.5f, 0}, {0.5f, 0}, {230, 40}, {210, 56}, {0.5f, 0}}, "Close",
        [] { close(); }, 20);
    s.sheet = root;
}

std::optional<ShareRequest> ShareSheet::last() {
    return state().last;
}
int ShareSheet::presentedCount() {
    return state().count;
}
void ShareSheet::clear() {
    // Has to come first: resetting the state drops the only reference kept here to the sheet,
    // which would stay on screen.
    close();
    state() = State{};
}
SceneObject* ShareSheet::sheetObject() {
    return state().sheet.get();
}

bool ShareSheet::copyToClipboard() {
    auto& r = state().last;
    if (!r) return false;
    // SDL's clipboard belongs to its video subsystem, which a headless run does not start.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        log::warn("share: no window, so no clipboard to copy to");
        return false;
    }
    // Without a subject the text stands alone, with no blank first line.
    std::string text = r->subject.empty() ? r->text : r->subject + "\n" + r->text;
    if (SDL_SetClipboardText(text.c_str()) != 0) {
        log::warn(std::string("share: copy to clipboard failed: ") + SDL_GetError());
        return false;
    }
    return true;
}

bool ShareSheet::sendByMail() {
    auto& r = state().last;
    if (!r) return false;
    return Application::openURL(mailtoURL(r->subject, r->text));
}

void ShareSheet::close() {
    // Uses the sheet's own world, not the current one. This runs from clicks on buttons inside the
    // tree being removed, so it calls destroy() where present() calls destroyImmediate().
    if (SceneObject* o = state().sheet.get()) o->world().destroy(o);
    state().sheet.reset();
}

}  // namespace kelm
