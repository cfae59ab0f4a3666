#include "app/form1.h"

namespace Brellan {

void Form1::connect_repeating_profile_handlers() {}

} // namespace Brellan
