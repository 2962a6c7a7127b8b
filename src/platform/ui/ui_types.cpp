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
template <class E>
using Names = std::vector<std::pair<std::string_view, E>>;
}

template <>
const Names<TextAnchor>& enumNames<TextAnchor>() {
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

namespace {

// Fields declared in a base class, as members of T (TypeBuilder deduces the class from them).
template <class T, class B, class M>
M T::*in(M B::*p) {
    return p;
}

template <class T>
void selectableFields(TypeBuilder<T>& b) {
    b.field("interactable", in<T>(&T::interactable))
        .field("transition", in<T>(&T::transition))
        .field("colors", in<T>(&T::colors))
        .field("targetGraphic", in<T>(&T::targetGraphic));
}

template <class T>
void graphicFields(TypeBuilder<T>& b) {
    b.field("color", in<T>(&T::color)).field("raycastTarget", in<T>(&T::raycastTarget));
}

template <class T>
void hvFields(TypeBuilder<T>& b) {
    b.field("padding", in<T>(&T::padding))
        .field("childAlignment", in<T>(&T::childAlignment))
        .field("spacing", in<T>(&T::spacing))
        .field("childControlWidth", in<T>(&T::childControlWidth))
        .field("childControlHeight", in<T>(&T::childControlHeight))
        .field("childForceExpandWidth", in<T>(&T::childForceExpandWidth))
        .field("childForceExpandHeight", in<T>(&T::childForceExpandHeight))
        .field("reverseArrangement", in<T>(&T::reverseArrangement));
}

}  // namespace

void registerUiTypes() {
    registerRecord<ColorBlock>("ColorBlock")
        .field("normalColor", &ColorBlock::normalColor)
        .field("highlightedColor", &ColorBlock::highlightedColor)
        .field("pressedColor", &ColorBlock::pressedColor)
        .field("disabledColor", &ColorBlock::disabledColor)
        .field("colorMultiplier", &ColorBlock::colorMultiplier, limits::kNonNegative)
        .field("fadeDuration", &ColorBlock::fadeDuration, limits::kNonNegative);
    registerRecord<RectOffset>("RectOffset")
        .field("left", &RectOffset::left)
        .field("right", &RectOffset::right)
        .field("top", &RectOffset::top)
        .field("bottom", &RectOffset::bottom);
    registerRecord<GuiStyle>("GuiStyle")
        .field("background", &GuiStyle::background)
        .field("border", &GuiStyle::border)
        .field("borderWidth", &GuiStyle::borderWidth, limits::kNonNegative)
        .field("cornerRadius", &GuiStyle::cornerRadius, limits::kNonNegative)
        .field("textColor", &GuiStyle::textColor)
        .field("fontSize", &GuiStyle::fontSize, limits::kNonNegative)
        .field("bold", &GuiStyle::bold)
        .field("alignment", &GuiStyle::alignment)
        .field("padding", &GuiStyle::padding);

    registerComponent<Canvas>("Canvas")
        .field("renderMode", &Canvas::renderMode)
        .field("sortOrder", &Canvas::sortOrder)
        .field("scaleMode", &Canvas::scaleMode)
        .field("scaleFactor", &Canvas::scaleFactorValue)
        .field("referenceResolution", &Canvas::referenceResolution)
        .field("matchWidthOrHeight", &Canvas::matchWidthOrHeight)
        .field("interactive", &Canvas::interactive);
    registerComponent<RectTransform>("RectTransform")
        .field("anchorMin", &RectTransform::anchorMin)
        .field("anchorMax", &RectTransform::anchorMax)
        .field("pivot", &RectTransform::pivot)
        .field("anchoredPosition", &RectTransform::anchoredPosition)
        .field("sizeDelta", &RectTransform::sizeDelta);

    {
        auto b = registerComponent<Image>("Image");
        graphicFields(b);
        b.field("sprite", &Image::sprite)
            .field("imageType", &Image::type)  // "type" names the component in content
            .field("fillMethod", &Image::fillMethod)
            .field("fillOrigin", &Image::fillOrigin)
            .field("fillAmount", &Image::fillAmount, limits::range(0, 1))
            .field("fillClockwise", &Image::fillClockwise)
            .field("preserveAspect", &Image::preserveAspect)
            .field("cornerRadius", &Image::cornerRadius, limits::kNonNegative)
            .field("borderWidth", &Image::borderWidth, limits::kNonNegative)
            .field("borderColor", &Image::borderColor);
    }
    {
        auto b = registerComponent<RawImage>("RawImage");
        graphicFields(b);
        b.field("texture", &RawImage::texture).field("uvRect", &RawImage::uvRect);
    }
    {
        auto b = registerComponent<Text>("Text");
        graphicFields(b);
        b.field("text", &Text::text)
            .field("fontSize", &Text::fontSize, limits::kNonNegative)
            .field("bold", &Text::bold)
            .field("alignment", &Text::alignment)
            .field("horizontalOverflow", &Text::horizontalOverflow)
            .field("verticalOverflow", &Text::verticalOverflow)
            .field("lineSpacing", &Text::lineSpacing)
            .field("bestFit", &Text::bestFit)
            .field("minSize", &Text::minSize, limits::kNonNegative)
            .field("maxSize", &Text::maxSize, limits::kNonNegative);
    }
    registerComponent<Outline>("Outline")
        .field("effectColor", &Outline::effectColor)
        .field("effectDistance", &Outline::effectDistance);
    registerComponent<Mask>("Mask").field("showMaskGraphic", &Mask::showMaskGraphic);

    {
        auto b = registerComponent<Button>("Button");
        selectableFields(b);
        b.field("onClick", &Button::onClick).method("Press", &Button::press);
    }
    {
        auto b = registerComponent<Slider>("Slider");
        selectableFields(b);
        b.field("minValue", &Slider::min_)
            .field("maxValue", &Slider::max_)
            .field("wholeNumbers", &Slider::whole_)
            .field("value", &Slider::value_)
            .field("direction", &Slider::direction)
            .field("fillRect", &Slider::fillRect)
            .field("handleRect", &Slider::handleRect)
            .field("onValueChanged", &Slider::onValueChanged)
            .method("SetValue", &Slider::setValue);
    }
    {
        auto b = registerComponent<Dropdown>("Dropdown");
        selectableFields(b);
        b.field("options", &Dropdown::options)
            .field("value", &Dropdown::value_)
            .field("captionText", &Dropdown::captionText)
            .field("onValueChanged", &Dropdown::onValueChanged)
            .field("fontSize", &Dropdown::fontSize, limits::kNonNegative)
            .field("itemHeight", &Dropdown::itemHeight, limits::kNonNegative)
            .field("maxVisibleItems", &Dropdown::maxVisibleItems, limits::kNonNegative)
            .field("textColor", &Dropdown::textColor)
            .method("SetValue", &Dropdown::setValue);
    }
    {
        auto b = registerComponent<InputField>("InputField");
        selectableFields(b);
        b.field("text", &InputField::text_)
            .field("characterLimit", &InputField::characterLimit, limits::kNonNegative)
            .field("textComponent", &InputField::textComponent)
            .field("placeholder", &InputField::placeholder)
            .field("placeholderText", &InputField::placeholderText)
            .field("fontSize", &InputField::fontSize, limits::kNonNegative)
            .field("textColor", &InputField::textColor)
            .field("onValueChanged", &InputField::onValueChanged)
            .field("onEndEdit", &InputField::onEndEdit);
    }
    {
        auto b = registerComponent<HorizontalLayoutGroup>("HorizontalLayoutGroup");
        hvFields(b);
    }
    {
        auto b = registerComponent<VerticalLayoutGroup>("VerticalLayoutGroup");
        hvFields(b);
    }
    registerComponent<GridLayoutGroup>("GridLayoutGroup")
        .field("padding", in<GridLayoutGroup>(&GridLayoutGroup::padding))
        .field("childAlignment", in<GridLayoutGroup>(&GridLayoutGroup::childAlignment))
        .field("cellSize", &GridLayoutGroup::cellSize, limits::kNonNegative)
        .field("spacing", &GridLayoutGroup::spacing)
        .field("startCorner", &GridLayoutGroup::startCorner)
        .field("startAxis", &GridLayoutGroup::startAxis)
        .field("constraint", &GridLayoutGroup::constraint)
        .field("constraintCount", &GridLayoutGroup::constraintCount, limits::kNonNegative);
}

}  // namespace kelm
