// The notebook's services and characteristics, and how it names itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notebook-bridge/uuid.h"

namespace notebook {

inline const Uuid HUION_SERVICE = Uuid::fromShort(0xFFE0);
inline const Uuid CHR_DATA = Uuid::fromShort(0xFFE1);
inline const Uuid CHR_COMMAND = Uuid::fromShort(0xFFE2);
inline const Uuid DEVICE_INFO_SERVICE = Uuid::fromShort(0x180A);
inline const Uuid CHR_SYSTEM_ID = Uuid::fromShort(0x2A23);
inline const Uuid CHR_MANUFACTURER = Uuid::fromShort(0x2A29);
inline const Uuid BATTERY_SERVICE = Uuid::fromShort(0x180F);
inline const Uuid CHR_BATTERY = Uuid::fromShort(0x2A19);

inline constexpr std::string_view NAME_PREFIX = "huion note";

// Whether a name, lower-cased, starts with NAME_PREFIX (an absent name is "").
bool isHuionNote(const std::optional<std::string>& name);

}  // namespace notebook
