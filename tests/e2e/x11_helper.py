#!/usr/bin/env python3
"""Small X11 requests the end-to-end checks need and xdotool lacks, through libX11:

  x11_helper.py close WINDOW     ask a window to close, as a window manager's close
                                 button does (WM_DELETE_WINDOW); the window decides
  x11_helper.py keydown KEYCODE  exit 0 when the server holds that key down, else 1
"""

import ctypes
import ctypes.util
import sys


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def main():
    name = ctypes.util.find_library("X11")
    if name is None:
        print("libX11 is missing", file=sys.stderr)
        return 77
    x = ctypes.cdll.LoadLibrary(name)
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char * 32]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 2

    command, argument = sys.argv[1], int(sys.argv[2], 0)
    if command == "close":
        event = Event()
        event.client.type = 33  # ClientMessage
        event.client.window = argument
        event.client.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x.XSendEvent(display, argument, 0, 0, ctypes.byref(event))
        x.XFlush(display)
        result = 0
    elif command == "keydown":
        keys = (ctypes.c_char * 32)()
        x.XQueryKeymap(display, keys)
        result = 0 if keys.raw[argument // 8] & (1 << (argument % 8)) else 1
    else:
        print(__doc__, file=sys.stderr)
        result = 2
    x.XCloseDisplay(display)
    return result


if __name__ == "__main__":
    sys.exit(main())
