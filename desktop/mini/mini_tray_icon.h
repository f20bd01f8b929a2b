// The mini tray's compiled-in icon, and its decoding into the tray's pixels.
#pragma once

#include <expected>
#include <span>

#include "desktop/config/desktop_error.h"
#include "desktop/shell/shell.h"

namespace zv::desktop {

std::span<const unsigned char> mini_tray_icon_png();

// Decodes a PNG that must be 8-bit RGBA into its pixels with the shell's decoder; the decoder's
// error, or "mini tray icon must be an 8-bit RGBA PNG".
std::expected<RgbaImage, DesktopError> decode_tray_png(Shell& shell,
                                                       std::span<const unsigned char> png);

}  // namespace zv::desktop
