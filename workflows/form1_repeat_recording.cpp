#include "app/form1.h"

namespace Brellan {

void Form1::connect_repeat_recording_handlers() {}

} // namespace Brellan
