'''A stand-in for BlueZ 5.66 on a private system bus, for tests and the demo.

A python-dbusmock template that behaves as bluetoothd does where the bridge
can tell (src/adapter.c, src/device.c, src/gatt-client.c, gdbus/object.c):

- discovery: each client holds at most one session; a second StartDiscovery
  of the same client fails with InProgress "Operation already in progress", a
  StopDiscovery without one with Failed "No discovery started", either with the
  adapter off with NotReady; Discovering is true while any client has one;
- Connect is asynchronous: Connected goes true, then the method replies, then
  the GATT objects are announced and ServicesResolved goes true; a second
  Connect while one is pending fails with Failed "Operation already in
  progress"; Disconnect during a pending Connect fails that Connect with
  "br-connection-canceled"; a failed attempt says "le-connection-abort-by-local";
- powering the adapter off drops every discovery session and connection;
- a device may appear without Name, which comes later in a PropertiesChanged;
- ReadValue announces the value before it replies; characteristics have MTU.

Each behaviour that a test may want otherwise is switched through the
org.bluez.Mock interface on /, and every reply can be delayed per method
(SetDelay), so that races can be made to happen every time.
'''
import time

import dbus
import dbus.service
from gi.repository import GLib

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

# The mock's switches, set by the tests through the Mock interface.
settings = {
    'delays': {},            # method name -> milliseconds before its reply
    'pending': 0,            # delayed replies not sent yet
    'late_names': False,     # devices appear without Name, which follows their advertisement
    'flag_first': False,     # ServicesResolved is announced before the GATT objects
    'fail_next_connect': '',  # the next Connect fails with this message
}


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


def add_props(path, interface, **values):
    '''Properties the object did not have, announced as BlueZ does.'''
    obj = mockobject.objects[path]
    obj.props[interface].update(values)
    obj.EmitSignal(PROPERTIES, 'PropertiesChanged', 'sa{sv}as', [interface, values, []])


def later(method, action):
    '''Runs action after the delay set for method, or at once.'''
    delay = settings['delays'].get(method, 0)
    if delay:
        settings['pending'] += 1

        def run():
            settings['pending'] -= 1
            action()
            return False
        GLib.timeout_add(delay, run)
    else:
        action()


def add_async_method(obj, interface, name, in_sig, impl):
    '''A method that answers later: impl(obj, sender, *args, reply, fail).

    dbusmock's own methods answer at once; this one goes through the same
    look-up (obj.methods) with dbus-python's asynchronous callbacks.'''
    def call(self, *args, sender=None, reply=None, fail=None):
        self.log(name + repr(args))
        self.call_log.append((int(time.time()), str(name), args))
        impl(self, sender, *args, reply=reply, fail=fail)

    # dbus-python wants the callbacks and the sender as named parameters.
    if in_sig == '':
        def method(self, sender, reply, fail):
            call(self, sender=sender, reply=reply, fail=fail)
    else:
        def method(self, arg1, sender, reply, fail):
            call(self, arg1, sender=sender, reply=reply, fail=fail)
    dbus_method = dbus.service.method(interface, out_signature='', sender_keyword='sender',
                                      async_callbacks=('reply', 'fail'))(method)
    dbus_method.__name__ = name
    dbus_method._dbus_in_signature = in_sig
    dbus_method._dbus_args = [f'arg{i}' for i in range(1, len(dbus.Signature(in_sig)) + 1)]
    obj.methods.setdefault(interface, {})[name] = (in_sig, '', '', dbus_method)


# --- Adapter ---

def update_discovering(adapter):
    discovering = bool(adapter.sessions)
    if bool(adapter.props[ADAPTER]['Discovering']) != discovering:
        set_props(adapter.path, ADAPTER, Discovering=dbus.Boolean(discovering))


def set_discovery_filter(adapter, sender, _filter, reply, fail):
    later('SetDiscoveryFilter', reply)


def start_discovery(adapter, sender, reply, fail):
    def answer():
        if not adapter.props[ADAPTER]['Powered']:
            fail(error('NotReady', 'Resource Not Ready'))
        elif sender in adapter.sessions:
            fail(error('InProgress', 'Operation already in progress'))
        else:
            adapter.sessions.add(sender)
            update_discovering(adapter)
            # Like BlueZ, a client's session ends when it leaves the bus.
            adapter.watches[sender] = adapter.connection.watch_name_owner(
                sender, lambda owner: owner or client_left(adapter, sender))
            reply()
    later('StartDiscovery', answer)


def client_left(adapter, sender):
    adapter.sessions.discard(sender)
    watch = adapter.watches.pop(sender, None)
    if watch:
        watch.cancel()
    update_discovering(adapter)


def stop_discovery(adapter, sender, reply, fail):
    def answer():
        if not adapter.props[ADAPTER]['Powered']:
            fail(error('NotReady', 'Resource Not Ready'))
        elif sender not in adapter.sessions:
            fail(error('Failed', 'No discovery started'))
        else:
            client_left(adapter, sender)
            reply()
    later('StopDiscovery', answer)


def add_adapter(mock, name, address, powered):
    path = '/org/bluez/' + name
    mock.AddObject(path, ADAPTER, {
        'Address': dbus.String(address),
        'Name': dbus.String(name),
        'Powered': dbus.Boolean(powered),
        'PowerState': dbus.String('on' if powered else 'off'),
        'Discovering': dbus.Boolean(False),
        'Roles': dbus.Array(['central', 'peripheral'], signature='s'),
    }, [])
    adapter = mockobject.objects[path]
    adapter.sessions = set()
    adapter.watches = {}
    add_async_method(adapter, ADAPTER, 'SetDiscoveryFilter', 'a{sv}', set_discovery_filter)
    add_async_method(adapter, ADAPTER, 'StartDiscovery', '', start_discovery)
    add_async_method(adapter, ADAPTER, 'StopDiscovery', '', stop_discovery)
    emit_added(path)
    return dbus.ObjectPath(path)


def set_roles(_mock, name, roles):
    set_props('/org/bluez/' + name, ADAPTER, Roles=dbus.Array(roles, signature='s'))


def set_powered(_mock, name, powered):
    '''Powering off drops every discovery session and every connection.'''
    path = '/org/bluez/' + name
    adapter = mockobject.objects[path]
    if not powered:
        adapter.sessions.clear()
        update_discovering(adapter)
        for device in list(mockobject.objects.values()):
            if DEVICE in device.props and device.props[DEVICE]['Adapter'] == path:
                if device.pending_connect:
                    fail_pending_connect(device, 'le-connection-abort-by-local')
                if device.props[DEVICE]['Connected']:
                    disconnect_now(device)
    set_props(path, ADAPTER, Powered=dbus.Boolean(powered),
              PowerState=dbus.String('on' if powered else 'off'))


def other_client_scans(_mock, name, scanning):
    '''Another program keeps the adapter scanning, or stops.'''
    adapter = mockobject.objects['/org/bluez/' + name]
    if scanning:
        adapter.sessions.add(':other.client')
    else:
        adapter.sessions.discard(':other.client')
    update_discovering(adapter)


# --- Device ---

def announce_gatt(device):
    '''The GATT objects, then ServicesResolved; or the other way round with
    flag_first, in the same main loop iteration, as gdbus may flush them.'''
    def objects():
        if not device.gatt_added:
            device.gatt_added = True
            for gatt_path in device.gatt_paths:
                emit_added(gatt_path)

    def flag():
        set_props(device.path, DEVICE, ServicesResolved=dbus.Boolean(True))

    if not device.props[DEVICE]['Connected']:
        return
    for step in ((flag, objects) if settings['flag_first'] else (objects, flag)):
        step()


def fail_pending_connect(device, message):
    fail = device.pending_connect
    device.pending_connect = None
    fail(error('Failed', message))


def connect(device, sender, reply, fail):
    if device.props[DEVICE]['Connected']:
        reply()
        return
    if device.pending_connect:
        fail(error('Failed', 'Operation already in progress'))
        return
    adapter = mockobject.objects[device.props[DEVICE]['Adapter']]
    if not adapter.props[ADAPTER]['Powered']:
        fail(error('NotReady', 'Resource Not Ready'))
        return
    device.pending_connect = fail
    failure = settings['fail_next_connect']
    settings['fail_next_connect'] = ''

    def link_up():
        if device.pending_connect is not fail:
            return  # cancelled meanwhile
        if failure:
            fail_pending_connect(device, failure)
            return
        device.pending_connect = None
        set_props(device.path, DEVICE, Connected=dbus.Boolean(True))
        reply()
        later('Resolve', lambda: announce_gatt(device))
    later('Connect', link_up)


def disconnect_now(device):
    set_props(device.path, DEVICE, ServicesResolved=dbus.Boolean(False),
              Connected=dbus.Boolean(False))


def disconnect(device, sender, reply, fail):
    if device.pending_connect:
        fail_pending_connect(device, 'br-connection-canceled')
    if device.props[DEVICE]['Connected']:
        later('Disconnect', lambda: (disconnect_now(device), reply()))
    else:
        reply()  # BlueZ 5.66 answers a Disconnect of an unconnected device with success


def add_device(mock, adapter, address, name, gatt, mtu):
    path = f'/org/bluez/{adapter}/dev_' + address.replace(':', '_')
    props = {
        'Address': dbus.String(address),
        'Alias': dbus.String(address.replace(':', '-')),
        'Adapter': dbus.ObjectPath('/org/bluez/' + adapter),
        'Connected': dbus.Boolean(False),
        'ServicesResolved': dbus.Boolean(False),
        'UUIDs': dbus.Array([uuid16(s) for s, _ in gatt], signature='s'),
        'RSSI': dbus.Int16(-60),
    }
    if not settings['late_names']:
        props['Name'] = dbus.String(name)
        props['Alias'] = dbus.String(name)
    mock.AddObject(path, DEVICE, props, [])
    device = mockobject.objects[path]
    device.pending_connect = None
    device.late_name = name if settings['late_names'] else None
    add_async_method(device, DEVICE, 'Connect', '', connect)
    add_async_method(device, DEVICE, 'Disconnect', '', disconnect)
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
    obj = mockobject.objects[device]
    if obj.late_name:
        # The scan response with the name comes a moment after the advertisement.
        name, obj.late_name = obj.late_name, None
        later('Name', lambda: add_props(device, DEVICE, Name=dbus.String(name),
                                        Alias=dbus.String(name)))


def emit_malformed(_mock, member):
    '''An ObjectManager or Properties signal whose body is not what BlueZ sends.'''
    if member == 'PropertiesChanged':
        manager().EmitSignal(PROPERTIES, 'PropertiesChanged', 'i', [dbus.Int32(7)])
    else:
        manager().EmitSignal(OBJECT_MANAGER_IFACE, str(member), 's', ['x'])


def drop_connection(_mock, device):
    disconnect_now(mockobject.objects[device])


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


# --- Switches ---

def set_delay(_mock, method, milliseconds):
    settings['delays'][str(method)] = int(milliseconds)


def set_switch(_mock, name, value):
    settings[str(name)] = bool(value)


def fail_next_connect(_mock, message):
    settings['fail_next_connect'] = str(message)


def discovery_sessions(_mock, name):
    return dbus.Array(sorted(mockobject.objects['/org/bluez/' + name].sessions), signature='s')


def pending_replies(_mock):
    return dbus.UInt32(settings['pending'])


def connect_calls(_mock, device):
    return dbus.UInt32(sum(1 for _, method, _ in mockobject.objects[device].call_log
                           if method == 'Connect'))


def load(mock, _parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('AddAdapter', 'ssb', 'o', add_adapter),
        ('SetPowered', 'sb', '', set_powered),
        ('SetRoles', 'sas', '', set_roles),
        ('OtherClientScans', 'sb', '', other_client_scans),
        ('AddNotebook', 'sssq', 'o', add_notebook),
        ('AddOtherDevice', 'sss', 'o', add_other),
        ('Advertise', 'o', '', advertise),
        ('DropConnection', 'o', '', drop_connection),
        ('Notify', 'oay', '', notify),
        ('NotifyBurst', 'ou', '', notify_burst),
        ('NotifyPaced', 'ouu', '', notify_paced),
        ('Writes', 'o', 'a(ays)', writes),
        ('SetDelay', 'su', '', set_delay),
        ('SetSwitch', 'sb', '', set_switch),
        ('FailNextConnect', 's', '', fail_next_connect),
        ('DiscoverySessions', 's', 'as', discovery_sessions),
        ('ConnectCalls', 'o', 'u', connect_calls),
        ('PendingReplies', '', 'u', pending_replies),
        ('EmitMalformed', 's', '', emit_malformed),
    ])
