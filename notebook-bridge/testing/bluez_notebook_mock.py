'''A stand-in for BlueZ 5 on a private system bus, for tests and the demo.

A python-dbusmock template: adapters; devices that connect, resolve their GATT
services and disconnect; characteristics that are read, written without
response and notify. A simulated Huion notebook answers every command it is
written with a notification that echoes it. Controlled through the
org.bluez.Mock interface on /.
'''
import time

import dbus

from dbusmock import OBJECT_MANAGER_IFACE, mockobject

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
MAIN_IFACE = 'org.bluez.Mock'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

ADAPTER = 'org.bluez.Adapter1'
DEVICE = 'org.bluez.Device1'
SERVICE = 'org.bluez.GattService1'
CHARACTERISTIC = 'org.bluez.GattCharacteristic1'
PROPERTIES = 'org.freedesktop.DBus.Properties'


def uuid16(short):
    return f'0000{short}-0000-1000-8000-00805f9b34fb'


# service, its characteristics as (uuid, flags, value)
NOTEBOOK_GATT = [
    ('ffe0', [('ffe1', ['notify'], b''), ('ffe2', ['write-without-response', 'notify'], b'')]),
    ('180a', [('2a23', ['read'], bytes.fromhex('0102030405060708')),
              ('2a29', ['read'], b'Huion')]),
    ('180f', [('2a19', ['read', 'notify'], bytes([87]))]),
]
OTHER_GATT = [('180f', [('2a19', ['read'], bytes([50]))])]


def error(name, message):
    return dbus.exceptions.DBusException(message, name='org.bluez.Error.' + name)


def manager():
    return mockobject.objects['/']


def emit_added(path):
    obj = mockobject.objects[path]
    manager().EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                         [dbus.ObjectPath(path), obj.props])


def set_props(path, interface, **values):
    mockobject.objects[path].UpdateProperties(interface, values)


# --- Adapter ---

def start_discovery(adapter):
    if not adapter.props[ADAPTER]['Powered']:
        raise error('NotReady', 'Resource Not Ready')
    set_props(adapter.path, ADAPTER, Discovering=dbus.Boolean(True))


def stop_discovery(adapter):
    if not adapter.props[ADAPTER]['Discovering']:
        raise error('Failed', 'No discovery started')
    set_props(adapter.path, ADAPTER, Discovering=dbus.Boolean(False))


def add_adapter(mock, name, address, powered):
    path = '/org/bluez/' + name
    mock.AddObject(path, ADAPTER, {
        'Address': dbus.String(address),
        'Name': dbus.String(name),
        'Powered': dbus.Boolean(powered),
        'Discovering': dbus.Boolean(False),
        'Roles': dbus.Array(['central', 'peripheral'], signature='s'),
    }, [
        ('SetDiscoveryFilter', 'a{sv}', '', ''),
        ('StartDiscovery', '', '', start_discovery),
        ('StopDiscovery', '', '', stop_discovery),
    ])
    emit_added(path)
    return dbus.ObjectPath(path)


def set_roles(_mock, name, roles):
    set_props('/org/bluez/' + name, ADAPTER, Roles=dbus.Array(roles, signature='s'))


def set_powered(_mock, name, powered):
    set_props('/org/bluez/' + name, ADAPTER, Powered=dbus.Boolean(powered))


# --- Device ---

def connect(device):
    if device.props[DEVICE]['Connected']:
        return
    set_props(device.path, DEVICE, Connected=dbus.Boolean(True))
    if not device.gatt_added:
        device.gatt_added = True
        for service_path in device.gatt_paths:
            emit_added(service_path)
    set_props(device.path, DEVICE, ServicesResolved=dbus.Boolean(True))


def disconnect(device):
    set_props(device.path, DEVICE, ServicesResolved=dbus.Boolean(False),
              Connected=dbus.Boolean(False))


def add_device(mock, adapter, address, name, gatt, mtu):
    path = f'/org/bluez/{adapter}/dev_' + address.replace(':', '_')
    mock.AddObject(path, DEVICE, {
        'Address': dbus.String(address),
        'Name': dbus.String(name),
        'Alias': dbus.String(name),
        'Adapter': dbus.ObjectPath('/org/bluez/' + adapter),
        'Connected': dbus.Boolean(False),
        'ServicesResolved': dbus.Boolean(False),
        'UUIDs': dbus.Array([uuid16(s) for s, _ in gatt], signature='s'),
        'RSSI': dbus.Int16(-60),
    }, [
        ('Connect', '', '', connect),
        ('Disconnect', '', '', disconnect),
    ])
    device = mockobject.objects[path]
    device.gatt_added = False
    device.gatt_paths = []
    handle = 0x0c
    for service, characteristics in gatt:
        service_path = f'{path}/service{handle:04x}'
        device.gatt_paths.append(service_path)
        mock.AddObject(service_path, SERVICE, {
            'UUID': dbus.String(uuid16(service)),
            'Device': dbus.ObjectPath(path),
            'Primary': dbus.Boolean(True),
        }, [])
        handle += 1
        for uuid, flags, value in characteristics:
            char_path = f'{service_path}/char{handle:04x}'
            mock.AddObject(char_path, CHARACTERISTIC, {
                'UUID': dbus.String(uuid16(uuid)),
                'Service': dbus.ObjectPath(service_path),
                'Flags': dbus.Array(flags, signature='s'),
                'Value': dbus.Array(value, signature='y'),
                'Notifying': dbus.Boolean(False),
                'MTU': dbus.UInt16(mtu),
            }, [
                ('ReadValue', 'a{sv}', 'ay', read_value),
                ('WriteValue', 'aya{sv}', '', write_value),
                ('StartNotify', '', '', start_notify),
                ('StopNotify', '', '', ''),
            ])
            mockobject.objects[char_path].writes = []
            device.gatt_paths.append(char_path)
            handle += 2
    # Like BlueZ, announce the device; its GATT objects come with the first connection.
    emit_added(path)
    return dbus.ObjectPath(path)


def add_notebook(mock, adapter, address, name, mtu):
    return add_device(mock, adapter, address, name, NOTEBOOK_GATT, mtu)


def add_other(mock, adapter, address, name):
    return add_device(mock, adapter, address, name, OTHER_GATT, 23)


def advertise(_mock, device):
    set_props(device, DEVICE, RSSI=dbus.Int16(-55))


def drop_connection(_mock, device):
    disconnect(mockobject.objects[device])


# --- Characteristics ---

def device_connected(char):
    service = mockobject.objects[char.props[CHARACTERISTIC]['Service']]
    device = mockobject.objects[service.props[SERVICE]['Device']]
    return device.props[DEVICE]['Connected']


def read_value(char, _options):
    if not device_connected(char):
        raise error('Failed', 'Not connected')
    value = char.props[CHARACTERISTIC]['Value']
    # BlueZ announces the value it read before it replies.
    char.EmitSignal(PROPERTIES, 'PropertiesChanged', 'sa{sv}as',
                    [CHARACTERISTIC, {'Value': dbus.Array(value, signature='y')}, []])
    return dbus.Array(value, signature='y')


def write_value(char, value, options):
    if not device_connected(char):
        raise error('Failed', 'Not connected')
    char.writes.append((bytes(value), str(options.get('type', ''))))
    # The simulated notebook answers each command on its data characteristic.
    if char.props[CHARACTERISTIC]['UUID'] == uuid16('ffe2'):
        service_path = char.props[CHARACTERISTIC]['Service']
        data = next(path for path, obj in mockobject.objects.items()
                    if path.startswith(service_path + '/')
                    and obj.props.get(CHARACTERISTIC, {}).get('UUID') == uuid16('ffe1'))
        notify(None, data, dbus.Array(b'\xa5' + bytes(value), signature='y'))


def start_notify(char):
    set_props(char.path, CHARACTERISTIC, Notifying=dbus.Boolean(True))


def notify(_mock, char, value):
    set_props(char, CHARACTERISTIC, Value=dbus.Array(value, signature='y'))


def notify_burst(_mock, char, count):
    for i in range(count):
        notify(None, char, dbus.Array(i.to_bytes(4, 'big'), signature='y'))


def notify_paced(_mock, char, count, interval_us):
    """Like notify_burst, one value every interval_us: for latencies, not rates."""
    start = time.monotonic()
    for i in range(count):
        delay = start + i * interval_us / 1e6 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        notify(None, char, dbus.Array(i.to_bytes(4, 'big'), signature='y'))


def writes(_mock, char):
    return dbus.Array([dbus.Struct((dbus.Array(v, signature='y'), t)) for v, t in
                       mockobject.objects[char].writes], signature='(ays)')


def load(mock, _parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('AddAdapter', 'ssb', 'o', add_adapter),
        ('SetPowered', 'sb', '', set_powered),
        ('SetRoles', 'sas', '', set_roles),
        ('AddNotebook', 'sssq', 'o', add_notebook),
        ('AddOtherDevice', 'sss', 'o', add_other),
        ('Advertise', 'o', '', advertise),
        ('DropConnection', 'o', '', drop_connection),
        ('Notify', 'oay', '', notify),
        ('NotifyBurst', 'ou', '', notify_burst),
        ('NotifyPaced', 'ouu', '', notify_paced),
        ('Writes', 'o', 'a(ays)', writes),
    ])
