#!/usr/bin/python3
# Drives OBS Studio through its websocket server (protocol 5, no
# authentication on a private port): waits for it, makes an image source,
# attaches the three corvaline-obs filters, checks that OBS lists them with
# their default settings (the slider positions of the factory records), and
# opens the source's Filters dialog for the screenshot.
import json
import sys
import time

import websocket

port, picture = int(sys.argv[1]), sys.argv[2]

deadline = time.time() + 90
while True:
    try:
        ws = websocket.create_connection(f"ws://127.0.0.1:{port}", timeout=20)
        break
    except OSError:
        if time.time() > deadline:
            sys.exit("OBS Studio's websocket server did not answer")
        time.sleep(0.5)

hello = json.loads(ws.recv())
assert hello["op"] == 0, hello
ws.send(json.dumps({"op": 1, "d": {"rpcVersion": 1}}))
assert json.loads(ws.recv())["op"] == 2

serial = 0


def request(kind, data=None):
    global serial
    serial += 1
    ws.send(json.dumps({"op": 6, "d": {"requestType": kind, "requestId": str(serial), "requestData": data or {}}}))
    while True:
        message = json.loads(ws.recv())
        if message["op"] == 7 and message["d"]["requestId"] == str(serial):
            status = message["d"]["requestStatus"]
            if not status["result"]:
                sys.exit(f"{kind} failed: {status}")
            return message["d"].get("responseData", {})


scene = request("GetCurrentProgramScene")["currentProgramSceneName"]
request("CreateInput", {"sceneName": scene, "inputName": "Blue screen shot", "inputKind": "image_source",
                        "inputSettings": {"file": picture}})
filters = [("corvaline_key_filter", "Corvaline Key", "matteDensity", 50),
           ("veltrane_filter", "Veltrane", "masterOffset", 0),
           ("tessamar_filter", "Tessamar", "matteDensity", 50)]
for kind, name, field, position in filters:
    defaults = request("GetSourceFilterDefaultSettings", {"filterKind": kind})["defaultFilterSettings"]
    if defaults.get(field) != position:
        sys.exit(f"{kind}: default {field} is {defaults.get(field)}, not {position}")
    request("CreateSourceFilter", {"sourceName": "Blue screen shot", "filterName": name, "filterKind": kind})
listed = request("GetSourceFilterList", {"sourceName": "Blue screen shot"})["filters"]
names = [f["filterName"] for f in listed]
print("filters on the source:", ", ".join(names))
if names != [f[1] for f in filters]:
    sys.exit(f"OBS lists {names}")
request("SetCurrentProgramScene", {"sceneName": scene})
request("OpenInputFiltersDialog", {"inputName": "Blue screen shot"})
print("filters dialog opened")
