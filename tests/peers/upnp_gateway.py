#!/usr/bin/env python3
"""A small UPnP Internet gateway for tests, on one local address (default 127.0.0.1).

It answers SSDP searches (M-SEARCH to 239.255.255.250:1900, received on that address's
interface) with the location of its description, serves the description of an Internet gateway
device with one WANIPConnection service, and answers the SOAP actions GetStatusInfo,
GetExternalIPAddress, AddPortMapping, GetSpecificPortMappingEntry and DeletePortMapping.

The behaviour comes from MODE_FILE, read anew for each action (missing or empty: "ok"):
  ok           mappings are kept and read back as added
  refuse N     AddPortMapping answers with UPnP error code N (for example 718)
  lie          mappings are accepted, but read back as leading to 198.18.0.99
The mapping table is written to DIR/mappings.txt after every change, one line per mapping:
"PROTOCOL OUTSIDE_PORT INTERNAL_CLIENT INTERNAL_PORT DESCRIPTION". Every action is appended
to DIR/actions.txt. The HTTP port is written to DIR/port once both sockets are ready.

usage: upnp_gateway.py DIR MODE_FILE [LOCAL_ADDRESS]
"""
import http.server
import os
import re
import socket
import struct
import sys
import threading

SSDP_GROUP = "239.255.255.250"
SSDP_PORT = 1900
DEVICE = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"
EXTERNAL_IP = "198.18.0.7"
UUID = "uuid:cd0e7f52-0000-4000-8000-0000000000a1"

DESCRIPTION = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>Test gateway</friendlyName><UDN>%(uuid)s</UDN>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><UDN>%(uuid)s-1</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL>
<SCPDURL>/WANCfg.xml</SCPDURL>
</service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><UDN>%(uuid)s-2</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>
<SCPDURL>/WANIPCn.xml</SCPDURL>
</service></serviceList>
</device></deviceList>
</device></deviceList>
</device>
</root>
"""


class Gateway:
    def __init__(self, folder, mode_file, address):
        self.folder = folder
        self.mode_file = mode_file
        self.address = address
        self.lock = threading.Lock()
        self.mappings = {}

    def mode(self):
        try:
            with open(self.mode_file) as f:
                return f.read().split()
        except OSError:
            return []

    def record(self, line):
        with open(os.path.join(self.folder, "actions.txt"), "a") as f:
            f.write(line + "\n")

    def save(self):
        lines = ["%s %s %s %s %s" % (proto, port, client, inport, desc)
                 for (proto, port), (client, inport, desc) in sorted(self.mappings.items())]
        tmp = os.path.join(self.folder, "mappings.tmp")
        with open(tmp, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        os.replace(tmp, os.path.join(self.folder, "mappings.txt"))


def arg(body, name):
    m = re.search(r"<%s>([^<]*)</%s>" % (name, name), body)
    return m.group(1) if m else ""


def envelope(action, inner):
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/'
            'envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%sResponse xmlns:u="%s">%s</u:%sResponse></s:Body></s:Envelope>\r\n'
            % (action, SERVICE, inner, action))


def fault(code, text):
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/'
            'envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>'
            '<detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>%d'
            '</errorCode><errorDescription>%s</errorDescription></UPnPError></detail>'
            '</s:Fault></s:Body></s:Envelope>\r\n' % (code, text))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="text/xml; charset=\"utf-8\""):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def do_GET(self):
        if self.path == "/rootDesc.xml":
            self.reply(200, DESCRIPTION % {"uuid": UUID})
        else:
            self.reply(404, "")

    def do_POST(self):
        gw = self.server.gateway
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(min(length, 65536)).decode("utf-8", "replace")
        action = (self.headers.get("SOAPAction") or "").strip('"').rpartition("#")[2]
        mode = gw.mode()
        gw.record(action + " " + " ".join(
            arg(body, n) for n in ("NewExternalPort", "NewInternalPort", "NewInternalClient")))
        with gw.lock:
            if action == "GetStatusInfo":
                self.reply(200, envelope(action, "<NewConnectionStatus>Connected"
                           "</NewConnectionStatus><NewLastConnectionError>ERROR_NONE"
                           "</NewLastConnectionError><NewUptime>100</NewUptime>"))
            elif action == "GetExternalIPAddress":
                self.reply(200, envelope(action, "<NewExternalIPAddress>%s"
                                         "</NewExternalIPAddress>" % EXTERNAL_IP))
            elif action == "AddPortMapping":
                if mode and mode[0] == "refuse":
                    code = int(mode[1]) if len(mode) > 1 else 718
                    self.reply(500, fault(code, "Refused"))
                    return
                key = (arg(body, "NewProtocol"), arg(body, "NewExternalPort"))
                gw.mappings[key] = (arg(body, "NewInternalClient"), arg(body, "NewInternalPort"),
                                    arg(body, "NewPortMappingDescription") or "-")
                gw.save()
                self.reply(200, envelope(action, ""))
            elif action == "GetSpecificPortMappingEntry":
                key = (arg(body, "NewProtocol"), arg(body, "NewExternalPort"))
                if key not in gw.mappings:
                    self.reply(500, fault(714, "NoSuchEntryInArray"))
                    return
                client, port, desc = gw.mappings[key]
                if mode and mode[0] == "lie":
                    client = "198.18.0.99"
                self.reply(200, envelope(action, "<NewInternalPort>%s</NewInternalPort>"
                           "<NewInternalClient>%s</NewInternalClient><NewEnabled>1</NewEnabled>"
                           "<NewPortMappingDescription>%s</NewPortMappingDescription>"
                           "<NewLeaseDuration>0</NewLeaseDuration>" % (port, client, desc)))
            elif action == "DeletePortMapping":
                key = (arg(body, "NewProtocol"), arg(body, "NewExternalPort"))
                if gw.mappings.pop(key, None) is None:
                    self.reply(500, fault(714, "NoSuchEntryInArray"))
                    return
                gw.save()
                self.reply(200, envelope(action, ""))
            else:
                self.reply(500, fault(401, "Invalid Action"))


def ssdp_loop(gw, sock, http_port):
    while True:
        try:
            data, peer = sock.recvfrom(2048)
        except OSError:
            return
        text = data.decode("latin-1")
        if not text.startswith("M-SEARCH"):
            continue
        m = re.search(r"(?im)^ST:\s*(\S+)", text)
        st = m.group(1) if m else ""
        if st not in ("ssdp:all", "upnp:rootdevice", DEVICE, SERVICE):
            continue
        gw.record("M-SEARCH " + st)
        reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\n"
                 "USN: %s::%s\r\nEXT:\r\nSERVER: Test/1.0 UPnP/1.1 gateway/1.0\r\n"
                 "LOCATION: http://%s:%d/rootDesc.xml\r\n\r\n"
                 % (st, UUID, st, gw.address, http_port))
        try:
            sock.sendto(reply.encode(), peer)
        except OSError:
            pass


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    folder, mode_file = sys.argv[1], sys.argv[2]
    address = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
    gw = Gateway(folder, mode_file, address)
    gw.save()

    ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ssdp.bind(("0.0.0.0", SSDP_PORT))
    ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    struct.pack("4s4s", socket.inet_aton(SSDP_GROUP), socket.inet_aton(address)))

    server = http.server.ThreadingHTTPServer((address, 0), Handler)
    server.daemon_threads = True
    server.gateway = gw
    http_port = server.server_address[1]
    threading.Thread(target=ssdp_loop, args=(gw, ssdp, http_port), daemon=True).start()
    tmp = os.path.join(folder, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(http_port))
    os.replace(tmp, os.path.join(folder, "port"))
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
