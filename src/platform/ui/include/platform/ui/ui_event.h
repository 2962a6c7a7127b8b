// The event of a widget (a button's click, a slider's value change): bindings from the content
// plus listeners added by code.
//
// Content: an array of bindings, e.g. "onClick": [{"target": "Manager", "method":
// "Manager.showHideUnits"}]; a binding with its own "arg" passes that, otherwise it passes the
// event's value (a slider's float, a drop-down's index, an input field's text) to methods that
// take one. Code: addListener(fn). On invoke the bindings run first, then the listeners, both
// in the order added; a listener added during an invoke runs from the next invoke on. A
// throwing listener is logged and the others still run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/type_registry.h"

namespace kelm {

namespace detail {
void logListenerError(const char* what);
template <class A>
json eventArgJson(const A& a) {
    return json(a);
}
}  // namespace detail

template <class... Args>
class UiEvent {
public:
    std::vector<EventBinding> bindings;

    void addListener(std::function<void(Args...)> f) { listeners_.push_back(std::move(f)); }
    // Removes the listeners added by code (the content's bindings stay).
    void removeAllListeners() { listeners_.clear(); }
    size_t listenerCount() const { return listeners_.size(); }

    void invoke(Args... args) const {
        json arg = nullptr;
        if constexpr (sizeof...(Args) == 1) arg = detail::eventArgJson(args...);
        auto bs = bindings;  // a binding may change the widget
        for (auto& b : bs) invokeBinding(b, arg);
        auto ls = listeners_;
        for (auto& l : ls) {
            try {
                l(args...);
            } catch (const std::exception& e) {
                detail::logListenerError(e.what());
            } catch (...) {
                detail::logListenerError("unknown exception");
            }
        }
    }

private:
    std::vector<std::function<void(Args...)>> listeners_;
};

template <class... Args>
struct Codec<UiEvent<Args...>> {
    static void read(const json& v, UiEvent<Args...>& out, LoadContext& ctx) {
        Codec<std::vector<EventBinding>>::read(v, out.bindings, ctx);
    }
    static json write(const UiEvent<Args...>& v) {
        return Codec<std::vector<EventBinding>>::write(v.bindings);
    }
    static constexpr bool hasRemap = true;
    static void remap(UiEvent<Args...>& v, const RemapTable& map) {
        Codec<std::vector<EventBinding>>::remap(v.bindings, map);
    }
};

}  // namespace kelm
