"""A drag source that speaks XDND (version 5) over python-xlib: it drops a list of files on a
window the way a file manager does, without a mouse.

    with XdndSource(display_name) as source:
        accepted, finished = source.drop_files(window_id, x, y, ["/tmp/main.c"])

`x`, `y` are relative to the target window. The drop offers the files as text/uri-list and
answers the target's request for that data; it returns whether the target accepted the drop
at that point and whether it reported the drop finished successfully.
"""

import select
import time
import urllib.parse

from Xlib import X, Xatom, display as xdisplay, protocol

XDND_VERSION = 5


class XdndSource:
    def __init__(self, display_name):
        self.conn = xdisplay.Display(display_name)
        self.root = self.conn.screen().root
        self.window = self.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent,
                                              event_mask=X.PropertyChangeMask)
        self.atoms = {}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.window.destroy()
        self.conn.close()

    def atom(self, name):
        if name not in self.atoms:
            self.atoms[name] = self.conn.intern_atom(name)
        return self.atoms[name]

    def _timestamp(self):
        """A server time, from a property change on our own window."""
        self.window.change_property(self.atom("TARNWICK_XDND_TIME"), Xatom.STRING, 8, b"")
        self.conn.flush()
        event = self._wait(lambda e: e.type == X.PropertyNotify and e.window == self.window, 5)
        return event.time if event else X.CurrentTime

    def _send(self, target, message, data):
        event = protocol.event.ClientMessage(window=target, client_type=self.atom(message),
                                             data=(32, data))
        target.send_event(event, event_mask=X.NoEventMask)
        self.conn.sync()

    def _wait(self, wanted, timeout, on_other=None):
        """Handles events until one satisfies `wanted`; None at the timeout."""
        deadline = time.monotonic() + timeout
        while True:
            while self.conn.pending_events():
                event = self.conn.next_event()
                if wanted(event):
                    return event
                if on_other:
                    on_other(event)
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([self.conn.fileno()], [], [], min(left, 0.1))

    def _answer_request(self, event, uri_list):
        """Gives the dropped files to the target that asks for them."""
        if event.type != X.SelectionRequest or event.selection != self.atom("XdndSelection"):
            return
        prop = event.property or event.target
        if event.target == self.atom("text/uri-list"):
            event.requestor.change_property(prop, event.target, 8, uri_list)
        else:
            prop = X.NONE
        notify = protocol.event.SelectionNotify(time=event.time, requestor=event.requestor,
                                                selection=event.selection, target=event.target,
                                                property=prop)
        event.requestor.send_event(notify, event_mask=X.NoEventMask)
        self.conn.sync()

    def drop_files(self, window_id, x, y, paths, timeout=20):
        target = self.conn.create_resource_object("window", int(window_id))
        aware = target.get_full_property(self.atom("XdndAware"), Xatom.ATOM)
        if not aware or aware.value[0] < 3:
            raise AssertionError(f"window {window_id} does not take drops (XdndAware {aware})")
        uri_list = "".join("file://" + urllib.parse.quote(p) + "\r\n" for p in paths).encode()
        stamp = self._timestamp()
        self.window.set_selection_owner(self.atom("XdndSelection"), stamp)
        uri_type = self.atom("text/uri-list")
        me = self.window.id

        def answer(event):
            self._answer_request(event, uri_list)

        def client(name):
            return lambda e: (e.type == X.ClientMessage
                              and e.client_type == self.atom(name))

        version = min(XDND_VERSION, aware.value[0])
        self._send(target, "XdndEnter", [me, version << 24, uri_type, 0, 0])
        root_x, root_y = self._root_position(target, x, y)
        self._send(target, "XdndPosition",
                   [me, 0, (root_x << 16) | root_y, stamp, self.atom("XdndActionCopy")])
        status = self._wait(client("XdndStatus"), timeout, answer)
        accepted = bool(status and status.data[1][1] & 1)
        if not accepted:
            self._send(target, "XdndLeave", [me, 0, 0, 0, 0])
            return False, False
        self._send(target, "XdndDrop", [me, 0, stamp, 0, 0])
        finished = self._wait(client("XdndFinished"), timeout, answer)
        return True, bool(finished and (version < 5 or finished.data[1][1] & 1))

    def _root_position(self, target, x, y):
        spot = target.translate_coords(self.root, 0, 0)
        # translate_coords gives where the root's origin lies in the target: negate it.
        return x - spot.x, y - spot.y
