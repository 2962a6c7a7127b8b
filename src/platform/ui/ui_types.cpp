/*
 * Supplies the name tables and type registrations for the UI widgets. Each enumNames
 * specialisation pairs the text form of one enum's values with its enumerators, and the template
 * argument alone picks the table. Separately, registerUiTypes() hands the record and component
 * types, each with a string name, to the registration templates. The tables need no set-up call,
 * because each is built when it is first asked for.
 */
#include "platform/ui/ui_types.h"

#include "platform/core/rect_codec.h"
#include "platform/ui/button.h"
#include "platform/ui/dropdown.h"
#include "platform/ui/gui.h"
#include "platform/ui/input_field.h"
#include "platform/ui/mask.h"
#include "platform/ui/outline.h"
#include "platform/ui/raw_image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_codecs.h"

namespace kelm {

namespace {
// The alias has to name exactly the type the enumNames template returns, since an explicit
// specialisation must match its primary template. The string_view keys own no text; they stay
// valid because the tables below use string literals.
template <class E>
using Names = std::vector<std::pair<std::string_view, E>>;
}

// The table is a function-local static, so the first call builds it and later calls return a
// reference to the same vector. The other specialisations follow this pattern.
template <>
const Names<TextAnchor>& enumNames<TextAnchor>() {
    // The compiler does not check that the list is complete: a new enumerator has no text form
    // here until it gets its own row.
    static const Names<TextAnchor> n = {
        {"UpperLeft", TextAnchor::UpperLeft},       {"UpperCenter", TextAnchor::UpperCenter},
        {"UpperRight", TextAnchor::UpperRight},     {"MiddleLeft", TextAnchor::MiddleLeft},
        {"MiddleCenter", TextAnchor::MiddleCenter}, {"MiddleRight", TextAnchor::MiddleRight},
        {"LowerLeft", TextAnchor::LowerLeft},       {"LowerCenter", TextAnchor::LowerCenter},
        {"LowerRight", TextAnchor::LowerRight}};
    return n;
}
template <>
const Names<RenderMode>& enumNames<RenderMode>() {
    static const Names<RenderMode> n = {{"ScreenSpaceOverlay", RenderMode::ScreenSpaceOverlay},
                                        {"ScreenSpaceCamera", RenderMode::ScreenSpaceCamera},
                                        {"WorldSpace", RenderMode::WorldSpace}};
    return n;
}
template <>
const Names<ScaleMode>& enumNames<ScaleMode>() {
    static const Names<ScaleMode> n = {{"ConstantPixelSize", ScaleMode::ConstantPixelSize},
                                       {"ScaleWithScreenSize", ScaleMode::ScaleWithScreenSize}};
    return n;
}
template <>
const Names<ImageType>& enumNames<ImageType>() {
    static const Names<ImageType> n = {{"Simple", ImageType::Simple},
                                       {"Filled", ImageType::Filled}};
    return n;
}
template <>
const Names<FillMethod>& enumNames<FillMethod>() {
    static const Names<FillMethod> n = {{"Horizontal", FillMethod::Horizontal},
                                        {"Vertical", FillMethod::Vertical},
                                        {"Radial360", FillMethod::Radial360}};
    return n;
}
template <>
const Names<HorizontalOverflow>& enumNames<HorizontalOverflow>() {
    // "Overflow" is also a key in the VerticalOverflow table. The two cannot clash, because a
    // lookup starts from the enum type and sees one table.
    static const Names<HorizontalOverflow> n = {{"Wrap", HorizontalOverflow::Wrap},
                                                {"Overflow", HorizontalOverflow::Overflow}};
    return n;
}
template <>
const Names<VerticalOverflow>& enumNames<VerticalOverflow>() {
    static const Names<VerticalOverflow> n = {{"Truncate", VerticalOverflow::Truncate},
                                              {"Overflow", VerticalOverflow::Overflow}};
    return n;
}
template <>
const Names<Transition>& enumNames<Transition>() {
    static const Names<Transition> n = {{"None", Transition::None},
                                        {"ColorTint", Transition::ColorTint}};
    return n;
}
template <>
const Names<SliderDirection>& enumNames<SliderDirection>() {
    static const Names<SliderDirection> n = {{"LeftToRight", SliderDirection::LeftToRight},
                                             {"RightToLeft", SliderDirection::RightToLeft},
                                             {"BottomToTop", SliderDirection::BottomToTop},
                                             {"TopToBottom", SliderDirection::TopToBottom}};
    return n;
}
// Shares spellings such as "UpperLeft" with TextAnchor but maps them to Corner values, so the two
// tables are not interchangeable.
template <>
const Names<GridLayoutGroup::Corner>& enumNames<GridLayoutGroup::Corner>() {
    using C = GridLayoutGroup::Corner;
    static const Names<C> n = {{"UpperLeft", C::UpperLeft},
                               {"UpperRight", C::UpperRight},
                               {"LowerLeft", C::LowerLeft},
                               {"LowerRight", C::LowerRight}};
    return n;
}
template <>
const Names<GridLayoutGroup::Axis>& enumNames<GridLayoutGroup::Axis>() {
    using A = GridLayoutGroup::Axis;
    static const Names<A> n = {{"Horizontal", A::Horizontal}, {"Vertical", A::Vertical}};
    return n;
}
template <>
const Names<GridLayoutGroup::Constraint>& enumNames<GridLayoutGroup::Constraint>() {
    using C = GridLayoutGroup::Constraint;
    static const Names<C> n = {{"Flexible", C::Flexible},
                               {"FixedColumnCount", C::FixedColumnCount},
                               {"FixedRowCount", C::FixedRowCount}};
    return n;
}

// The registered string is separate from the C++ identifier: renaming a class leaves its
// registered name unchanged until the literal is edited too.
void registerUiTypes() {
    // This guard must stay ahead of the first registration: when runOnce returns false, none of
    // the calls below run.
    if (!runOnce("widget types")) return;
    registerRecord<ColorBlock>("ColorBlock");
    registerRecord<RectOffset>("RectOffset");
    registerRecord<GuiStyle>("GuiStyle");
    registerComponent<Canvas>("Canvas");
    registerComponent<RectTransform>("RectTransform");
    registerComponent<Image>("Image");
    registerComponent<RawImage>("RawImage");
    registerComponent<Text>("Text");
    registerComponent<Outline>("Outline");
    registerComponent<Mask>("Mask");
    registerComponent<Button>("Button");
    registerComponent<Slider>("Slider");
    registerComponent<Dropdown>("Dropdown");
    registerComponent<InputField>("InputField");
    registerComponent<HorizontalLayoutGroup>("HorizontalLayoutGroup");
    registerComponent<VerticalLayoutGroup>("VerticalLayoutGroup");
    registerComponent<GridLayoutGroup>("GridLayoutGroup");
}

}  // namespace kelm
