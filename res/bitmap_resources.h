#pragma once

#include <span>

// The PNG bytes of bitmap `id`, compiled into the program from the pictures that
// res/make_images.py draws; empty when there is no such bitmap.
std::span<const unsigned char> FindBitmapResource(unsigned id);
