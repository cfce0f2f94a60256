#!/usr/bin/env python3
"""Seed inputs for the fuzz targets, made from the repository's fixtures.

    make-seeds.py FIXTURES OUT

Writes OUT/<target>/... : whole photo fixtures for the readers that need a
whole file, their header segments and EXIF blocks, small synthetic files in
the forms the readers look for, and a few documents of each text format.
"""
import base64
import os
import struct
import subprocess
import sys
import tempfile
import zlib

fixtures, out = sys.argv[1], sys.argv[2]


def put(target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def read(name):
    with open(os.path.join(fixtures, name), "rb") as f:
        return f.read()


def segments(jpeg):
    """(marker, payload) of the segments before the scan."""
    i, found = 2, []
    while i + 4 <= len(jpeg) and jpeg[i] == 0xFF:
        marker = jpeg[i + 1]
        if marker in (0xD9, 0xDA):
            break
        length = struct.unpack(">H", jpeg[i + 2:i + 4])[0]
        found.append((marker, jpeg[i + 4:i + 2 + length]))
        i += 2 + length
    return found, i


def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def tiny_grey_jpeg(side=8):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "g.jpg")
        subprocess.run(["convert", "-size", f"{side}x{side}", "gradient:", "-colorspace", "Gray", "-strip",
                        path], check=True)
        with open(path, "rb") as f:
            return f.read()


def tiny_png():
    raw = b"".join(b"\x00" + bytes(range(i * 16, i * 16 + 4)) for i in range(4))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def xmp_segment(packet):
    return segment(0xE1, b"http://ns.adobe.com/xap/1.0/\x00" + packet.encode())


def exif_block(orientation, little=False):
    e = "<" if little else ">"
    tiff = (b"II" if little else b"MM") + struct.pack(e + "HI", 42, 8)
    tiff += struct.pack(e + "H", 1) + struct.pack(e + "HHIHH", 0x0112, 3, 1, orientation, 0) + b"\0\0\0\0"
    return tiff


def mpf_jpeg(primary, secondary):
    """A multi-picture file: primary with an MPF index naming the secondary."""
    head = primary[:2]
    rest = primary[2:]
    # MP index IFD (big-endian): version, count, entries.
    def index(offset_of_secondary, primary_size):
        tiff = b"MM\x00\x2a" + struct.pack(">I", 8)
        entries = [(0xB000, 7, 4, b"0100"), (0xB001, 4, 1, struct.pack(">I", 2)), (0xB002, 7, 32, None)]
        ifd = struct.pack(">H", len(entries))
        data_offset = 8 + 2 + 12 * len(entries) + 4
        for tag, kind, count, value in entries:
            if value is None:
                ifd += struct.pack(">HHII", tag, kind, count, data_offset)
            else:
                ifd += struct.pack(">HHI", tag, kind, count) + value
        ifd += b"\0\0\0\0"
        mp = struct.pack(">IIIHH", 0x030000, primary_size, 0, 0, 0)
        mp += struct.pack(">IIIHH", 0x000000, len(secondary), offset_of_secondary, 0, 0)
        return b"MPF\x00" + tiff + ifd + mp
    probe = segment(0xE2, index(0, 0))
    primary_size = len(primary) + len(probe)
    mpf_at = 2 + 4 + 4  # offsets count from the MPF header's TIFF start
    seg = segment(0xE2, index(primary_size - mpf_at, primary_size))
    return head + seg + rest + secondary


grey = tiny_grey_jpeg()
jpegs = [n for n in sorted(os.listdir(fixtures)) if n.lower().endswith(".jpg")]
heifs = [n for n in sorted(os.listdir(fixtures)) if n.lower().endswith((".heic", ".avif"))]

# ---- JPEG segments and XMP
for name in jpegs:
    data = read(name)
    found, end = segments(data)
    put("jpeg-xmp", name + ".head", data[:end] + b"\xff\xd9")
    for marker, payload in found:
        if payload.startswith(b"Exif\0\0"):
            put("exif", name + ".exif", payload)
gdepth_packet = ('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description GDepth:Format="RangeLinear" '
                 'GDepth:Near="1.5" GDepth:Far="20" xmpNote:HasExtendedXMP="0123456789ABCDEF0123456789ABCDEF"/>'
                 '</rdf:RDF></x:xmpmeta>')
extended = ('<rdf:Description GDepth:Data="' + base64.b64encode(tiny_png()).decode() + '"/>').encode()
ext_segment = segment(0xE1, b"http://ns.adobe.com/xmp/extension/\x00" + b"0123456789ABCDEF0123456789ABCDEF" +
                      struct.pack(">II", len(extended), 0) + extended)
lens_blur = grey[:2] + segment(0xE1, b"Exif\0\0" + exif_block(6)) + xmp_segment(gdepth_packet) + ext_segment + grey[2:]
put("jpeg-xmp", "lens-blur.jpg", lens_blur)
put("jpeg-aux", "lens-blur.jpg", lens_blur)
container = grey[:2] + xmp_segment(
    '<Container:Directory><rdf:Seq><rdf:li><Container:Item Item:Semantic="Primary" Item:Mime="image/jpeg"/>'
    '</rdf:li><rdf:li><Container:Item Item:Semantic="Depth" Item:Mime="image/jpeg" Item:Length="' +
    str(len(grey)) + '"/></rdf:li></rdf:Seq></Container:Directory>') + grey[2:] + grey
put("jpeg-aux", "depth-container.jpg", container)
gain_secondary = grey[:2] + xmp_segment('<rdf:Description hdrgm:Version="1.0" hdrgm:GainMapMin="0" '
                                        'hdrgm:GainMapMax="2.5" hdrgm:Gamma="1" hdrgm:OffsetSDR="0.015625"/>') + grey[2:]
gain_primary = grey[:2] + xmp_segment('<rdf:Description hdrgm:Version="1.0"/>') + grey[2:]
put("jpeg-aux", "gain-map.jpg", mpf_jpeg(gain_primary, gain_secondary))
put("jpeg-aux", "grey-secondary.jpg", mpf_jpeg(grey, grey))
put("jpeg-xmp", "gain-map.jpg", mpf_jpeg(gain_primary, gain_secondary))
for name in jpegs:
    if os.path.getsize(os.path.join(fixtures, name)) <= 2 << 20:
        put("jpeg-aux", name, read(name))

# ---- Base64
put("base64", "png", base64.b64encode(tiny_png()))
put("base64", "urlsafe", base64.urlsafe_b64encode(bytes(range(256))))
put("base64", "wrapped", b"QUJD\nREVG\r\n R0hJ==")

# ---- HEIF
for name in heifs:
    put("heif-aux", name, read(name))

# ---- EXIF
for orientation in (1, 6, 8):
    put("exif", f"orientation-{orientation}-mm", exif_block(orientation))
    put("exif", f"orientation-{orientation}-ii", b"Exif\0\0" + exif_block(orientation, little=True))
apple = (b"Apple iOS\x00\x00\x01MM" + struct.pack(">H", 2) +
         struct.pack(">HHII", 0x21, 10, 1, 16 + 2 * 12 + 4) + struct.pack(">HHII", 0x30, 10, 1, 16 + 2 * 12 + 12) +
         b"\0\0\0\0" + struct.pack(">iiii", 1, 2, 5, 1000))
put("exif", "apple-maker-note", b"MM\x00\x2a\x00\x00\x00\x08\x00\x00" + apple)

# ---- .cube
for side in (2, 3):
    lines = ["# made for fuzzing", 'TITLE "small"', f"LUT_3D_SIZE {side}", "DOMAIN_MIN 0 0 0", "DOMAIN_MAX 1 1 1"]
    for b in range(side):
        for g in range(side):
            for r in range(side):
                lines.append(f"{r / (side - 1):.6f} {g / (side - 1):.6f} {b / (side - 1):.6f}")
    put("cube", f"size{side}.cube", "\n".join(lines) + "\n")
    put("cube", f"size{side}-crlf.cube", "\ufeff" + "\r\n".join(lines) + "\r\n")
cube = read("teal_lows_orange_highs_33.cube").split(b"\n")
put("cube", "fixture-head.cube", b"\n".join(cube[:40]))

# ---- JSON documents
recipe = ('{"version":1,"exposure":0.5,"contrast":-10,"curve":{"master":[{"x":0,"y":0},{"x":1,"y":1}]},'
          '"hsl":[{"hue":1,"saturation":2,"luminance":3}],"masks":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",'
          '"kind":"radial","cx":0.5,"cy":0.5,"rx":0.2,"ry":0.3,"exposure":1},{"kind":"brush","strokes":'
          '[{"radius":0.05,"flow":0.8,"erase":false,"points":[{"x":0.1,"y":0.2},{"x":0.3,"y":0.4}]}]}],'
          '"crop":{"x":0.1,"y":0.1,"w":0.8,"h":0.8,"angle":2,"aspect":"original"},"lutPath":"/tmp/a.cube",'
          '"lutAmount":50,"spots":[{"x":0.2,"y":0.3,"radius":0.01,"heal":true}],'
          '"look":{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","amount":80}}')
put("recipe", "full.json", recipe)
put("recipe", "empty.json", "{}")
look = ('{"format":"vxlook","formatVersion":1,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Warm",'
        '"groups":["light","color"],"recipe":' + recipe + ',"builtIn":false}')
put("look", "warm.vxlook", look)
library = ('[{"path":"/photos/a.jpg","rating":3,"flag":1},{"path":"/card/caf\\ufffd.jpg","rawPath":'
           '"/card/caf%E9.jpg","bookmark":"AAEC","rating":0,"flag":-1},{"path":"/x%25y.jpg","rating":5,"flag":0,'
           '"bookmark":null,"rawPath":null}]')
put("library", "library.json", library)
feed = ('{"version":"2.1","build":210,"url":"https://updates.example.com/orvane/2.1","notes":"Faster export.",'
        '"minimumSystem":"12.4"}')
put("update-feed", "feed.json", feed)
put("update-feed", "minimal.json", '{"version":"1","build":2,"url":"https://a.example/"}')
for target, text in (("json", recipe), ("json", look), ("json", library), ("json", feed)):
    put(target, f"{zlib.crc32(text.encode()):08x}.json", text)
put("json", "nested.json", "[" * 40 + "1.5e3" + "]" * 40)

# ---- Addresses and versions
put("address", "same-host", "https://updates.example.com/page\nhttps://updates.example.com/feed.json")
put("address", "parent", "https://example.co.uk/page\nhttps://updates.example.co.uk/feed.json")
put("address", "userinfo", "https://updates.example.com@evil.example/\nhttps://updates.example.com/feed.json")
put("address", "file", "https://anywhere.example/\nfile:///srv/feed.json")
put("address", "idn", "HTTPS://xn--caf-dma.example:443/a?b#c\nhttps://[::1]:8080/feed")
put("system-version", "dotted", "10.15.7.1")
put("system-version", "os-release", 'NAME="Debian GNU/Linux"\nVERSION_ID="12"\nID=debian\n')
put("system-version", "signs", "+14..-2.x")

# ---- ICC: flag byte, two code points, 48 sample bytes, then a profile.
samples = bytes(range(48))
for folder in ("/usr/share/color/icc", "/usr/share/color/icc/colord"):
    if not os.path.isdir(folder):
        continue
    for name in sorted(os.listdir(folder))[:8]:
        path = os.path.join(folder, name)
        if os.path.isfile(path) and os.path.getsize(path) < 64 << 10:
            with open(path, "rb") as f:
                profile = f.read()
            put("icc", name + ".rgb8", b"\x01\x01\x0d" + samples + profile)
            put("icc", name + ".rgba16", b"\x06\x01\x0d" + samples + profile)
profiles = {}
for name in jpegs:
    for marker, payload in segments(read(name))[0]:
        if marker == 0xE2 and payload.startswith(b"ICC_PROFILE\0"):
            profiles[name] = profiles.get(name, b"") + payload[14:]
for name in heifs:
    data = read(name)
    at = data.find(b"colrprof")
    if at >= 4:
        size = struct.unpack(">I", data[at - 4:at])[0]
        profiles[name] = data[at + 8:at - 4 + size]
for name, profile in profiles.items():
    put("icc", name + ".rgb8", b"\x01\x01\x0d" + samples + profile)
    put("icc", name + ".rgba16", b"\x06\x01\x0d" + samples + profile)
    put("icc", name + ".grey8", b"\x00\x01\x0d" + samples + profile)
put("icc", "nclx-pq", b"\x09\x09\x10" + samples)
put("icc", "nclx-hlg", b"\x0d\x0c\x12" + samples)

# ---- Scripted-mode command lines
put("arguments", "edit", "photo.jpg\n--set\nexposure=0.5, contrast=-10\n--mask-set\nfeather=20\n--size\n800x600\n"
    "--look\nWarm\n--crop\n1:1")
put("arguments", "toolkit", "-platform\noffscreen\n--style=fusion\n-reverse\n-display\n:1\n--export\n-5\n--\n0x1p3")

# ---- Whole photos for the decode target: an option byte (0: full size; 1-7:
# a least long side; 8: the container's turns kept; 0x80: the RAW decoder),
# then the file. Small pictures of every format decode whole; the fixtures
# are cut to their first 256 KB (headers, a HEIF's boxes and first tiles).
def converted(args, extension):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "p" + extension)
        subprocess.run(["convert"] + args + [path], check=True)
        with open(path, "rb") as f:
            return f.read()


small = ["-size", "40x24", "gradient:red-blue"]
photos = {
    "rgb.jpg": converted(small + ["-quality", "80"], ".jpg"),
    "progressive.jpg": converted(small + ["-interlace", "Plane"], ".jpg"),
    "cmyk.jpg": converted(small + ["-colorspace", "CMYK"], ".jpg"),
    "grey.png": converted(small + ["-colorspace", "Gray"], ".png"),
    "rgba16.png": converted(small + ["-alpha", "on", "-depth", "16"], ".png"),
    "palette.png": converted(small + ["-colors", "8", "-type", "Palette"], ".png"),
    "lzw16.tif": converted(small + ["-depth", "16", "-compress", "LZW"], ".tif"),
    "tiled.tif": converted(small + ["-define", "tiff:tile-geometry=16x16"], ".tif"),
    "lossy.webp": converted(small, ".webp"),
    "lossless-alpha.webp": converted(small + ["-alpha", "on", "-define", "webp:lossless=true"], ".webp"),
    "small.heic": converted(small, ".heic"),
}
for name, data in photos.items():
    put("decode", name, b"\x00" + data)
    put("decode", "turned-" + name, b"\x0a" + data)
for name in jpegs + heifs + ["vips_sample_16bit.tif", "astronaut.png"]:
    put("decode", name, b"\x02" + read(name)[:262144])
for name in ("RAW_KODAK_C330_FORMAT_NONE_YRGB.raw", "canon_eos_d30.crw", "nikon_d1.nef"):
    put("decode", name, b"\x80" + read(name)[:262144])

# ---- HEIF boxes: the photos' leading boxes, and a 10-bit picture as the
# encoder labels it.
for name in heifs:
    put("heif-boxes", name, read(name)[:65536])
try:
    with tempfile.TemporaryDirectory() as d:
        source, target = os.path.join(d, "s.png"), os.path.join(d, "t.heic")
        subprocess.run(["convert"] + small + ["-depth", "16", source], check=True)
        subprocess.run(["heif-enc", "-b", "10", "-q", "60", "-o", target, source], check=True,
                       stdout=subprocess.DEVNULL)
        with open(target, "rb") as f:
            put("heif-boxes", "ten-bit.heic", f.read())
except (OSError, subprocess.CalledProcessError):
    pass

# ---- The export's settings, the style memory, named versions, .cube files
put("export-settings", "full.json", '{"format":"heic","quality":0.85,"longEdge":2048,"colorSpace":"sRGB",'
    '"hdr":true,"keepMetadata":true,"removeLocation":false,"suffix":"-vx","watermark":true,'
    '"watermarkPath":"/tmp/logo.png","watermarkSize":0.2,"watermarkOpacity":0.8,"watermarkPosition":"auto",'
    '"socialPack":false}')
put("export-settings", "empty.json", "{}")
put("style-memory", "two.json", '[{"feature":[0.1,0.2,0.3],"style":{"v":[0.5,-0.25]},"photo":"/p/a.jpg",'
    '"date":700000000.5},{"feature":[1e-3],"style":{"v":[]},"photo":"/p/b.jpg","date":1}]')
put("versions", "two.json", '[{"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","name":"Warm","date":700000000,'
    '"recipe":{"exposure":0.5}},{"name":"broken"}]')
for name in os.listdir(os.path.join(out, "cube")):
    with open(os.path.join(out, "cube", name), "rb") as f:
        put("cube-file", name, f.read())

# ---- Source metadata for an export: a byte choosing the extension (0 CR3,
# 1 RAF, 2 WebP, 3 HEIC, 4 JPEG), then the file.
def box(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind + body


exif = b"Exif\0\0" + exif_block(6)
cmt1 = box(b"CMT1", exif_block(6))
put("export-metadata", "cr3", b"\x00" + box(b"ftyp", b"crx \0\0\0\1crx isom") +
    box(b"moov", box(b"uuid", bytes.fromhex("85c0b687820f11e08111f4ce462b6a48") + cmt1)))
raf_jpeg = photos["rgb.jpg"]
raf = (b"FUJIFILMCCD-RAW 0201FF383501" + b"\0" * 56 + struct.pack(">II", 160, len(raf_jpeg)) + b"\0" * 68)
put("export-metadata", "raf", b"\x01" + raf + raf_jpeg)
put("export-metadata", "webp", b"\x02" + photos["lossy.webp"])
put("export-metadata", "heic", b"\x03" + photos["small.heic"])
put("export-metadata", "jpeg", b"\x04" + photos["rgb.jpg"])

# ---- A thumbnail cache entry under the key the target reads (64 'a's).
payload = converted(small, ".jpg")
header = (b"OVTHUMB1" + b"a" * 64 + struct.pack("<IIIIII", 1, 40, 24, 4000, 3000, len(payload)))
fnv = 1469598103934665603
for byte in payload:
    fnv = ((fnv ^ byte) * 1099511628211) % (1 << 64)
put("thumbnail-cache", "entry", header + struct.pack("<Q", fnv) + payload)

# ---- The photo library's edit record, and command-line arguments' bytes.
record_data = base64.b64encode(b'{"exposure":0.5,"v":1}').decode()
put("adjustment-record", "record.vxadjust",
    '{"identifier":"com.tarnholm.orvane","version":"1.0","data":"' + record_data + '"}')
put("adjustment-record", "foreign.vxadjust", '{"identifier":"com.other","version":"2.0","data":""}')
put("argument-bytes", "latin1", b"/photos/caf\xe9.jpg")
put("argument-bytes", "utf8", "/photos/café/東京.jpg")
put("argument-bytes", "surrogate-bytes", b"\xed\xb2\x80\xed\xa0\x80--open=\xff")
