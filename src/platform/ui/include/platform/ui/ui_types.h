// Registers the widget components for content, by these names and fields:
//   Canvas, RectTransform, Image, RawImage, Text, Outline, Mask, Button, Slider, Dropdown,
//   InputField, HorizontalLayoutGroup, VerticalLayoutGroup, GridLayoutGroup
// and the records ColorBlock, RectOffset, GuiStyle. Enumerations read as their names
// ("MiddleCenter", "Filled", "Radial360", "WorldSpace") or their numbers. Sprites are resolved
// by name through SpriteLibrary (install it before loading content).
#pragma once

namespace kelm {
void registerUiTypes();
}
