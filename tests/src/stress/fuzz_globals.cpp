// The one definition the pool's sources need from the rest of the library,
// for the fuzz target, which builds the pool from source without the unit.
#include "zekt/zekt_dsp.h"

namespace ZEKT {
GlobalRecord* gGlobal = nullptr;
}
