// Result codes that the command operations make themselves, in addition to the shared ones of
// meter_link/result_codes.h. Like those, they are negative so that every caller's "not 0 is an
// error" test holds.
#pragma once

namespace Brellan::result_code {
// setfriendlyname: the name was refused before anything was sent, because it holds a control
// character (a carriage return or line feed would put a second command on the meter's line) or is
// longer than the meter's 49 characters. The window reports it as it reports a meter's refusal.
inline constexpr double friendly_name_refused = -990;
} // namespace Brellan::result_code
