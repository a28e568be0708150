#pragma once

// Dialog units to pixels. A dialog's base units are measured from its font: `x` is the average
// character width (four horizontal dialog units), `y` the character height (eight vertical
// ones).
struct DialogBaseUnits {
  int x = 0;
  int y = 0;
};

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Base units of SimSun ("宋体"), the templates' face, at an em of `emPixels`: a square cell whose
// Latin letters take half of it, one pixel wider when bold (drawn emboldened).
constexpr DialogBaseUnits SongTiBaseUnits(int emPixels, bool bold) {
  return {(emPixels + 1) / 2 + (bold ? 1 : 0), emPixels};
}

// value x numerator / denominator, rounded half away from zero as the dialog manager rounds.
constexpr int MulDivRounded(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : -((-product + half) / denominator));
}

constexpr int HorizontalUnitsToPixels(int units, DialogBaseUnits base) {
  return MulDivRounded(units, base.x, 4);
}

constexpr int VerticalUnitsToPixels(int units, DialogBaseUnits base) {
  return MulDivRounded(units, base.y, 8);
}

// A rectangle given in dialog units, in pixels. Position and size are converted each on its
// own, so two controls that touch in dialog units may overlap or part by a pixel, as they do
// wherever dialogs are laid out this way.
constexpr PixelRect DialogUnitsToPixels(int x, int y, int cx, int cy, DialogBaseUnits base) {
  return {HorizontalUnitsToPixels(x, base), VerticalUnitsToPixels(y, base),
          HorizontalUnitsToPixels(cx, base), VerticalUnitsToPixels(cy, base)};
}
