// Handlers of the options that carry constants and checks of their own (frame size
// and rate, crop and pad bands, tags, matrices, target presets).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velmora {

class TCustomFFmpeg;

void HandleQScale(TCustomFFmpeg& e, const char* name, const char* value);
void HandleCrop(TCustomFFmpeg& e, const char* name, const char* value);
void HandlePad(TCustomFFmpeg& e, const char* name, const char* value);
void HandlePadColor(TCustomFFmpeg& e, const char* name, const char* value);
void HandleCodecTag(TCustomFFmpeg& e, const char* name, const char* value);
void HandleMatrix(TCustomFFmpeg& e, const char* name, const char* value);
void HandleTarget(TCustomFFmpeg& e, const char* name, const char* value);

// Reads 64 comma-separated coefficients; further text after the 64th is ignored.
std::array<uint16_t, 64> ParseMatrix(const std::string& text);

}  // namespace velmora
