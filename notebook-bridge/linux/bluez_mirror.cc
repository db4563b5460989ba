/*
 * Keeps one flat map for each kind of BlueZ object, keyed by object path, and merges incoming
 * properties into it. The tree exists only as paths held in the entries: a characteristic names
 * its service and a service its device, so lookups scan or follow those names and must cope with a
 * link whose target is absent. Peripheral identifiers are not stored but computed from the two
 * addresses when asked for. There is no lock, so callers must stay on one thread or queue.
 */
#include "notebook-bridge/linux/bluez_mirror.h"

#include <algorithm>
#include <cctype>

#include "notebook-bridge/hex.h"

namespace notebook {
namespace {

// An unset value means the message did not carry the property, so the field keeps what it had.
template <typename T>
void assign(T& field, const std::optional<T>& value) {
  if (value) field = *value;
}

// Six pairs start at offsets 0, 3, 6, 9, 12 and 15, with colons at 2, 5, 8, 11 and 14, which makes
// 17 characters. The length is checked first so that the indexing stays in range.
std::optional<std::array<uint8_t, 6>> parseAddress(const std::string& text) {
  if (text.size() != 17) return std::nullopt;
  std::array<uint8_t, 6> bytes{};
  for (size_t i = 0; i < 6; ++i) {
    if (i > 0 && text[i * 3 - 1] != ':') return std::nullopt;
    auto pair = parseHex(std::string_view(text).substr(i * 3, 2));
    if (!pair) return std::nullopt;
    bytes[i] = pair->front();
  }
  return bytes;
}

// Marks identifiers made here, in the place of a UUID's variant and version.
constexpr std::array<uint8_t, 4> MARK = {0x4E, 0x58, 0x42, 0x5A};

}  // namespace

// Creates the entry when it is new and merges into it otherwise, so a repeated announcement does
// not blank properties it leaves out. Other interfaces are ignored.
void BluezMirror::add(const std::string& path, const std::string& interface,
                      const BluezProperties& props) {
  if (interface == ADAPTER_INTERFACE) {
    auto& a = adapters_[path];
    assign(a.address, props.address);
    assign(a.powered, props.powered);
    if (props.roles) a.roles = props.roles;
  } else if (interface == DEVICE_INTERFACE) {
    auto& d = devices_[path];
    assign(d.adapter, props.adapter);
    assign(d.address, props.address);
    if (props.name) d.name = props.name;
    assign(d.connected, props.connected);
    assign(d.servicesResolved, props.servicesResolved);
    assign(d.uuids, props.uuids);
  } else if (interface == SERVICE_INTERFACE) {
    auto& s = services_[path];
    assign(s.device, props.device);
    // Text that does not parse leaves the UUID unset; the service stays in the mirror, still
    // linking its characteristics to the device.
    if (props.uuid) s.uuid = parseBluezUuid(*props.uuid);
  } else if (interface == CHARACTERISTIC_INTERFACE) {
    auto& c = characteristics_[path];
    assign(c.service, props.service);
    if (props.uuid) c.uuid = parseBluezUuid(*props.uuid);
    if (props.flags) c.properties = propertyBits(*props.flags);
    if (props.mtu) c.mtu = props.mtu;
  }
}

// Entries that refer to the removed one stay until their own removal is announced.
void BluezMirror::remove(const std::string& path, const std::string& interface) {
  if (interface == ADAPTER_INTERFACE) adapters_.erase(path);
  if (interface == DEVICE_INTERFACE) devices_.erase(path);
  if (interface == SERVICE_INTERFACE) services_.erase(path);
  if (interface == CHARACTERISTIC_INTERFACE) characteristics_.erase(path);
}

void BluezMirror::change(const std::string& path, const std::string& interface,
                         const BluezProperties& props,
                         const std::vector<std::string>& invalidated) {
  // add would create a missing entry, so without this check a late change could bring back a
  // removed device with no address or adapter.
  bool known = (interface == ADAPTER_INTERFACE && adapters_.contains(path)) ||
               (interface == DEVICE_INTERFACE && devices_.contains(path)) ||
               (interface == SERVICE_INTERFACE && services_.contains(path)) ||
               (interface == CHARACTERISTIC_INTERFACE && characteristics_.contains(path));
  if (!known) return;
  add(path, interface, props);
  auto gone = [&](const char* name) {
    return std::find(invalidated.begin(), invalidated.end(), name) != invalidated.end();
  };
  // Done after the merge, so a property both changed and invalidated ends up unset. Only Name and
  // MTU are treated so; others keep their last value.
  if (interface == DEVICE_INTERFACE && gone("Name")) devices_[path].name.reset();
  if (interface == CHARACTERISTIC_INTERFACE && gone("MTU")) characteristics_[path].mtu.reset();
}

void BluezMirror::clear() {
  adapters_.clear();
  devices_.clear();
  services_.clear();
  characteristics_.clear();
}

// The pointer is to the map's own key and dies with that adapter. The order is that of text, so
// hci10 comes before hci2.
const std::string* BluezMirror::adapterPath() const {
  return adapters_.empty() ? nullptr : &adapters_.begin()->first;
}

const BluezAdapter* BluezMirror::adapter(const std::string& path) const {
  auto a = adapters_.find(path);
  return a == adapters_.end() ? nullptr : &a->second;
}

const BluezDevice* BluezMirror::device(const std::string& path) const {
  auto d = devices_.find(path);
  return d == devices_.end() ? nullptr : &d->second;
}

const BluezCharacteristic* BluezMirror::characteristic(const std::string& path) const {
  auto c = characteristics_.find(path);
  return c == characteristics_.end() ? nullptr : &c->second;
}

std::vector<std::pair<std::string, BluezService>> BluezMirror::servicesOf(
    const std::string& device) const {
  std::vector<std::pair<std::string, BluezService>> found;
  for (const auto& [path, s] : services_) {
    if (s.device == device) found.emplace_back(path, s);
  }
  return found;
}

std::vector<std::pair<std::string, BluezCharacteristic>> BluezMirror::characteristicsOf(
    const std::string& service) const {
  std::vector<std::pair<std::string, BluezCharacteristic>> found;
  for (const auto& [path, c] : characteristics_) {
    if (c.service == service) found.emplace_back(path, c);
  }
  return found;
}

// Two steps, characteristic to service to device, and either entry may be absent. Whether the
// device itself is in the mirror is not checked.
std::optional<std::string> BluezMirror::deviceOfCharacteristic(const std::string& path) const {
  auto c = characteristics_.find(path);
  if (c == characteristics_.end()) return std::nullopt;
  auto s = services_.find(c->second.service);
  if (s == services_.end()) return std::nullopt;
  return s->second.device;
}

bool BluezMirror::adapterPowered() const {
  const std::string* path = adapterPath();
  // The path was just taken from the same map, so the lookup cannot give null.
  return path && adapter(*path)->powered;
}

std::optional<Uuid> BluezMirror::idOf(const std::string& devicePath) const {
  const BluezDevice* d = device(devicePath);
  const std::string* adapterAt = adapterPath();
  if (!d || !adapterAt || d->adapter != *adapterAt) return std::nullopt;
  return peripheralIdFor(adapter(*adapterAt)->address, d->address);
}

// Computes the identifier of one device after another until one matches. A device without an
// identifier compares unequal to any id.
std::optional<std::string> BluezMirror::pathOf(const Uuid& id) const {
  for (const auto& [path, d] : devices_) {
    if (idOf(path) == id) return path;
  }
  return std::nullopt;
}

std::optional<Uuid> parseBluezUuid(const std::string& text) {
  return Uuid::parse(text);
}

std::string bluezUuidText(const Uuid& uuid) {
  std::string text = uuid.text();
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Read and notify together give 0x02 | 0x10 = 0x12; a flag not in the table adds nothing.
uint8_t propertyBits(const std::vector<std::string>& flags) {
  static const std::pair<const char*, uint8_t> BITS[] = {
      {"broadcast", 0x01},
      {"read", 0x02},
      {"write-without-response", 0x04},
      {"write", 0x08},
      {"notify", 0x10},
      {"indicate", 0x20},
      {"authenticated-signed-writes", 0x40},
      {"extended-properties", 0x80},
  };
  uint8_t bits = 0;
  for (const auto& flag : flags) {
    for (const auto& [name, bit] : BITS) {
      if (flag == name) bits |= bit;
    }
  }
  return bits;
}

std::optional<Uuid> peripheralIdFor(const std::string& adapterAddress,
                                    const std::string& deviceAddress) {
  auto adapter = parseAddress(adapterAddress);
  auto device = parseAddress(deviceAddress);
  if (!adapter || !device) return std::nullopt;
  // Bytes 0 to 5 are the device, 6 to 11 the adapter and 12 to 15 the mark. Device
  // AA:BB:CC:DD:EE:FF on adapter 11:22:33:44:55:66 gives AABBCCDD-EEFF-1122-3344-55664E58425A.
  Uuid id;
  std::copy(device->begin(), device->end(), id.bytes.begin());
  std::copy(adapter->begin(), adapter->end(), id.bytes.begin() + 6);
  std::copy(MARK.begin(), MARK.end(), id.bytes.begin() + 12);
  return id;
}

}  // namespace notebook
