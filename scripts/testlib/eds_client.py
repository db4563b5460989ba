"""Another client of evolution-data-server, as GNOME's own apps are: through GObject
introspection. Run under /usr/bin/python3 with the private bus in the environment;
each argument is one JSON command, and one JSON answer per command is printed.

  {"do": "add_list", "name": N, "read_only": false}   -> {"uid": ...}
  {"do": "remove_list", "uid": U}
  {"do": "add_task", "list": U, "ical": VTODO}          -> {"uid": ...}
  {"do": "add_tasks", "list": U, "ical": VTODO with {i}, "count": N}
  {"do": "edit_task", "list": U, "uid": T, "summary": S}
  {"do": "remove_task", "list": U, "uid": T}
  {"do": "tasks", "list": U}                            -> {"tasks": [VTODO text, ...]}
"""
import json
import os
import sys
import tempfile
import time

import gi

gi.require_version("EDataServer", "1.2")
gi.require_version("ECal", "2.0")
# libical 4 comes with its own ICalGLib; ECal takes the one it was built with.
for version in ("3.0", "4.0"):
    try:
        gi.require_version("ICalGLib", version)
        break
    except ValueError:
        continue
from gi.repository import ECal, EDataServer, Gio, ICalGLib  # noqa: E402

WAIT = 0xFFFFFFFF  # as long as connecting takes; from Python, not -1


def client(registry, uid):
    # Right after a list is committed, the factory may not know it yet.
    for attempt in range(50):
        try:
            return ECal.Client.connect_sync(registry.ref_source(uid),
                                            ECal.ClientSourceType.TASKS, WAIT, None)
        except Exception:
            if attempt == 49:
                raise
            time.sleep(0.1)


def run(registry, command):
    action = command["do"]
    if action == "add_list":
        source = EDataServer.Source.new(None, None)
        source.set_display_name(command["name"])
        source.set_parent("local-stub")
        source.get_extension(EDataServer.SOURCE_EXTENSION_TASK_LIST).set_backend_name("local")
        if command.get("read_only"):
            local = source.get_extension(EDataServer.SOURCE_EXTENSION_LOCAL_BACKEND)
            # Inside the private EDS's own folders, which its test removes.
            path = os.path.join(tempfile.mkdtemp(dir=os.environ["XDG_DATA_HOME"]), "tasks.ics")
            with open(path, "w") as f:
                f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nEND:VCALENDAR\r\n")
            local.set_custom_file(Gio.File.new_for_path(path))
            local.set_writable(False)
        registry.commit_source_sync(source, None)
        return {"uid": source.get_uid()}
    if action == "remove_list":
        registry.ref_source(command["uid"]).remove_sync(None)
        return {}
    tasks = client(registry, command["list"])
    if action == "add_task":
        component = ICalGLib.Component.new_from_string(command["ical"])
        _, uid = tasks.create_object_sync(component, ECal.OperationFlags.NONE, None)
        return {"uid": uid}
    if action == "add_tasks":
        made = [ICalGLib.Component.new_from_string(command["ical"].format(i=i))
                for i in range(command["count"])]
        for start in range(0, len(made), 500):
            tasks.create_objects_sync(made[start:start + 500], ECal.OperationFlags.NONE, None)
        return {}
    if action == "edit_task":
        _, component = tasks.get_object_sync(command["uid"], None, None)
        component.set_summary(command["summary"])
        tasks.modify_object_sync(component, ECal.ObjModType.ALL, ECal.OperationFlags.NONE, None)
        return {}
    if action == "remove_task":
        tasks.remove_object_sync(command["uid"], None, ECal.ObjModType.ALL,
                                 ECal.OperationFlags.NONE, None)
        return {}
    if action == "tasks":
        _, components = tasks.get_object_list_sync("#t", None)
        return {"tasks": [c.as_ical_string() for c in components]}
    raise ValueError(f"unknown command {action}")


def main():
    registry = EDataServer.SourceRegistry.new_sync(None)
    for argument in sys.argv[1:]:
        print(json.dumps(run(registry, json.loads(argument))), flush=True)


if __name__ == "__main__":
    main()
