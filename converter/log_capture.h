// Capture of the media libraries' log text into whole lines, routed to the converter
// and task of the thread that logged them.
#pragma once

namespace velmora {

class TCustomAVConverter;

// Every converter registers itself while it exists, so that library lines reach it.
void AddConverterInstance(TCustomAVConverter* converter);
// Returns once no line is being delivered to the converter any more.
void RemoveConverterInstance(TCustomAVConverter* converter);
// Forget every thread's pending partial line.
void ClearLogLines();
// Installed into the library by LoadLibraries.
void InstallLibraryLogCallback();

}  // namespace velmora
