// What a device's settings make it watch in every round ("appSetting"/"b_mode").
#pragma once

inline constexpr int B_MODE_SIGNAL_FILE = 1;  // signals of the ./ini/ signal file
inline constexpr int B_MODE_ALARM_ID = 3;     // alarm ids collected, nothing checked
inline constexpr int B_MODE_THRESHOLD = 5;    // up to four thresholds per point
