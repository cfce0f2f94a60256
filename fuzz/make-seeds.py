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


def box(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind + body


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

# ---- HEIF: files of a few hundred bytes to a few KB, so that the target runs
# hundreds of times a second: tiny pictures with depth, gain-map and alpha
# items, EXIF, XMP and colour boxes built around one 64 x 64 picture coded by
# heif-enc, and the phones' photos with their boxes and metadata as they are
# but every large item's data replaced by that picture.
def full_box(kind, version, flags, body):
    return box(kind, struct.pack(">I", (version << 24) | flags) + body)


def boxes(data):
    """(type, body) of the boxes in data."""
    i, found = 0, []
    while i + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[i:i + 8])
        if size < 8:
            break
        found.append((kind, data[i + 8:i + size]))
        i += size
    return found


def iloc_items(iloc):
    """(item, construction method, [(offset, length)]) of an iloc box body."""
    version, sizes, more = iloc[0], iloc[4], iloc[5]
    offset_size, length_size, base_size = sizes >> 4, sizes & 15, more >> 4
    index_size = more & 15 if version in (1, 2) else 0
    count_size = 4 if version == 2 else 2
    count = int.from_bytes(iloc[6:6 + count_size], "big")
    i, found = 6 + count_size, []
    for _ in range(count):
        item = int.from_bytes(iloc[i:i + count_size], "big")
        i += count_size
        method = 0
        if version >= 1:
            method = int.from_bytes(iloc[i:i + 2], "big") & 15
            i += 2
        i += 2
        base = int.from_bytes(iloc[i:i + base_size], "big")
        i += base_size
        extents = []
        n = int.from_bytes(iloc[i:i + 2], "big")
        i += 2
        for _ in range(n):
            i += index_size
            offset = int.from_bytes(iloc[i:i + offset_size], "big")
            i += offset_size
            length = int.from_bytes(iloc[i:i + length_size], "big")
            i += length_size
            extents.append((base + offset, length))
        found.append((item, method, extents))
    return found


def iloc_box(entries):
    """An iloc box (version 1, 32-bit offsets and lengths) of (item, method, extents)."""
    body = bytes([0x44, 0x00]) + struct.pack(">H", len(entries))
    for item, method, extents in entries:
        body += struct.pack(">HHHH", item, method, 0, len(extents))
        body += b"".join(struct.pack(">II", offset, length) for offset, length in extents)
    return full_box(b"iloc", 1, 0, body)


def with_iloc(ftyp, meta_children, entries, payload):
    """The file of these boxes, the items' data in one mdat after the meta box;
    entries' method-0 offsets count from the start of the payload."""
    def meta(base):
        moved = [(item, method, [(offset + base if method == 0 else offset, length) for offset, length in extents])
                 for item, method, extents in entries]
        inner = b"".join(iloc_box(moved) if kind == b"iloc" else box(kind, body) for kind, body in meta_children)
        return box(b"meta", struct.pack(">I", 0) + inner)
    base = len(ftyp) + len(meta(0)) + 8
    return ftyp + meta(base) + box(b"mdat", payload)


def heif_tile():
    """hvcC body and the coded data of a small picture, as heif-enc makes them
    (a 64 x 64 picture: the encoder's least)."""
    with tempfile.TemporaryDirectory() as d:
        png, heic = os.path.join(d, "g.png"), os.path.join(d, "g.heic")
        subprocess.run(["convert", "-size", "16x16", "gradient:white-black", "-type", "TrueColor", "PNG24:" + png],
                       check=True)
        subprocess.run(["heif-enc", "-q", "30", "-o", heic, png], check=True, stdout=subprocess.DEVNULL)
        with open(heic, "rb") as f:
            data = f.read()
    top = dict(boxes(data))
    meta = dict(boxes(top[b"meta"][4:]))
    hvcc = next(body for kind, body in boxes(dict(boxes(meta[b"iprp"]))[b"ipco"]) if kind == b"hvcC")
    # The largest extent in the file is the coded picture.
    offset, length = max((e for _, method, extents in iloc_items(meta[b"iloc"]) if method == 0 for e in extents),
                         key=lambda e: e[1])
    return hvcc, data[offset:offset + length]


class Bits:
    def __init__(self):
        self.bits = []

    def u(self, value, n):
        self.bits += [(int(value) >> (n - 1 - k)) & 1 for k in range(n)]

    def ue(self, value):
        code = value + 1
        self.u(0, code.bit_length() - 1)
        self.u(code, code.bit_length())

    def rbsp(self):
        self.bits.append(1)
        while len(self.bits) % 8:
            self.bits.append(0)
        return bytes(int("".join(map(str, self.bits[k:k + 8])), 2) for k in range(0, len(self.bits), 8))


def depth_sei(kind, values):
    """A prefix SEI NAL unit with a depth representation message: values maps
    "near", "far", "min", "max" to (exponent, mantissa, mantissa bits)."""
    b = Bits()
    for name in ("near", "far", "min", "max"):
        b.u(name in values, 1)
    b.ue(kind)
    if "min" in values or "max" in values:
        b.ue(0)  # disparity reference view
    for name in ("near", "far", "min", "max"):
        if name in values:
            exponent, mantissa, bits = values[name]
            b.u(0, 1)
            b.u(exponent, 7)
            b.u(bits - 1, 5)
            b.u(mantissa, bits)
    payload = b.rbsp()
    return bytes([0x4E, 0x01, 177, len(payload)]) + payload + b"\x80"


def tiny_heif(tile, primary=(64, 32), depth=None, gain=None, alpha=False, exif=None, xmp=None, rotation=None,
              nclx=None, icc=None, aux_rotation=None, brands=(b"mif1", b"heic")):
    """A HEIF file whose every picture is the tile. The primary declares its
    own size (it is never decoded here); depth is the SEI NAL unit of its
    auxC box (b"" for none); gain is the gain map's auxiliary type."""
    hvcc, coded = tile
    props = [box(b"hvcC", hvcc), full_box(b"ispe", 0, 0, struct.pack(">II", 64, 64)),
             full_box(b"ispe", 0, 0, struct.pack(">II", *primary))]
    items, refs, assoc = [(1, b"hvc1", "")], [], {1: [1, 3]}
    data = {1: coded}

    def prop(body):
        props.append(body)
        return len(props)

    if rotation is not None:
        assoc[1].append(prop(box(b"irot", bytes([rotation]))))
    if nclx is not None:
        assoc[1].append(prop(box(b"colr", b"nclx" + struct.pack(">HHHB", *nclx, 0x80))))
    if icc is not None:
        assoc[1].append(prop(box(b"colr", b"prof" + icc)))

    def add(kind, mime, content, properties, reference):
        item = len(items) + 1
        items.append((item, kind, mime))
        data[item] = content
        if properties:
            assoc[item] = properties
        refs.append((reference, item, 1))
        return item

    for urn, subtype, wanted in ((b"urn:mpeg:hevc:2015:auxid:2",
                                  struct.pack(">II", 4 + len(depth), len(depth)) + depth if depth else b"",
                                  depth is not None),
                                 (gain or b"", b"", gain is not None),
                                 (b"urn:mpeg:hevc:2015:auxid:1", b"", alpha)):
        if wanted:
            own = [1, 2, prop(full_box(b"auxC", 0, 0, urn + b"\0" + subtype))]
            if aux_rotation is not None:
                own.append(prop(box(b"irot", bytes([aux_rotation]))))
            add(b"hvc1", "", coded, own, b"auxl")
    if exif is not None:
        add(b"Exif", "", exif, None, b"cdsc")
    if xmp is not None:
        add(b"mime", "application/rdf+xml", xmp, None, b"cdsc")

    def infe(item, kind, mime):
        return full_box(b"infe", 2, 0, struct.pack(">HH", item, 0) + kind + b"\0" +
                        (mime.encode() + b"\0" if mime else b""))

    entries, payload = [], b""
    for item, _, _ in items:
        entries.append((item, 0, [(len(payload), len(data[item]))]))
        payload += data[item]
    ipma = full_box(b"ipma", 0, 0, struct.pack(">I", len(assoc)) + b"".join(
        struct.pack(">HB", item, len(p)) + bytes(0x80 | x for x in p) for item, p in sorted(assoc.items())))
    meta_children = [
        (b"hdlr", struct.pack(">I", 0) + b"\0" * 4 + b"pict" + b"\0" * 13),
        (b"pitm", struct.pack(">IH", 0, 1)),
        (b"iloc", b""),
        (b"iinf", struct.pack(">IH", 0, len(items)) + b"".join(infe(*i) for i in items)),
        (b"iref", struct.pack(">I", 0) + b"".join(box(k, struct.pack(">HHH", a, 1, b)) for k, a, b in refs)),
        (b"iprp", box(b"ipco", b"".join(props)) + ipma),
    ]
    ftyp = box(b"ftyp", b"heic" + struct.pack(">I", 0) + b"".join(brands))
    return with_iloc(ftyp, meta_children, entries, payload)


def slim_heif(data, tile):
    """The photo with its boxes as they are, its small items' data (EXIF, XMP,
    grid descriptions) kept, and every item of more than 4 KB pointing at the
    tile's coded data instead."""
    top = boxes(data)
    ftyp = next(box(kind, body) for kind, body in top if kind == b"ftyp")
    meta_body = next(body for kind, body in top if kind == b"meta")
    meta_children = boxes(meta_body[4:])
    iloc = dict(meta_children)[b"iloc"]
    if iloc[0] == 2:
        return None
    entries, payload = [], tile[1]
    for item, method, extents in iloc_items(iloc):
        if method != 0:
            entries.append((item, method, extents))
            continue
        content = b"".join(data[offset:offset + length] for offset, length in extents)
        if len(content) > 4096:
            entries.append((item, 0, [(0, len(tile[1]))]))
        else:
            entries.append((item, 0, [(len(payload), len(content))]))
            payload += content
    return with_iloc(ftyp, meta_children, entries, payload)


def exif_item(orientation):
    return b"\0\0\0\6Exif\0\0" + exif_block(orientation)


try:
    tile = heif_tile()
except (OSError, subprocess.CalledProcessError):
    tile = None
if tile:
    xmp_gain = ('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description hdrgm:Version="1.0" '
                'HDRGainMap:HDRGainMapVersion="65536"/></rdf:RDF></x:xmpmeta>').encode()
    apple_gain = b"urn:com:apple:photo:2020:aux:hdrgainmap"
    srgb_icc = None
    for folder in ("/usr/share/color/icc", "/usr/share/color/icc/colord"):
        path = os.path.join(folder, "sRGB.icc")
        if srgb_icc is None and os.path.isfile(path) and os.path.getsize(path) < 8192:
            with open(path, "rb") as f:
                srgb_icc = f.read()
    tiny = {
        "depth-z-gain-turned.heic": tiny_heif(tile, depth=depth_sei(2, {"near": (31, 1, 1), "far": (33, 1, 2)}),
                                              gain=apple_gain, exif=exif_item(6), xmp=xmp_gain, rotation=1,
                                              nclx=(9, 16, 9)),
        "depth-disparity.heic": tiny_heif(tile, depth=depth_sei(1, {"min": (31, 3, 2), "max": (32, 1, 1)}),
                                          alpha=True, exif=exif_item(8), rotation=3),
        "depth-plain-turned-map.heic": tiny_heif(tile, depth=b"", exif=exif_item(6), rotation=1, aux_rotation=1),
        "gain-map-hlg.heic": tiny_heif(tile, gain=b"urn:com:photo:aux:gainmap", nclx=(9, 18, 9), icc=srgb_icc),
        "tmap-brand.heic": tiny_heif(tile, brands=(b"mif1", b"heic", b"tmap"), xmp=xmp_gain),
        "alpha-only.heic": tiny_heif(tile, alpha=True, exif=exif_item(1)),
    }
    for name, data in tiny.items():
        put("heif-aux", name, data)
    for name in heifs:
        slim = slim_heif(read(name), tile)
        if slim:
            put("heif-aux", "slim-" + name, slim)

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
# are cut to their first 256 KB (headers, a HEIF's boxes and first tiles),
# an AVIF to its first 64 KB: whole, its 12 megapixels take the AV1 decoder
# seconds under the sanitizers, past the fuzzer's time limit.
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
    "small.avif": converted(small, ".avif"),
}
for name, data in photos.items():
    put("decode", name, b"\x00" + data)
    put("decode", "turned-" + name, b"\x0a" + data)
for name in jpegs + heifs + ["vips_sample_16bit.tif", "astronaut.png"]:
    put("decode", name, b"\x02" + read(name)[:65536 if name.endswith(".avif") else 262144])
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

# ---- Thumbnail cache entries under the key the target reads (64 'a's): a
# byte (bit 0: the target seals the entry, making its length and checksums
# right), then the entry: header, then the JPEG picture.
def fnv1a(data):
    h = 1469598103934665603
    for byte in data:
        h = ((h ^ byte) * 1099511628211) % (1 << 64)
    return h


def cache_entry(payload, flags=0, size=(40, 24), full=(4000, 3000)):
    head = b"OVTHUMB2" + b"a" * 64 + struct.pack("<IIIIII", flags, *size, *full, len(payload))
    head += struct.pack("<Q", fnv1a(payload))
    return head + struct.pack("<Q", fnv1a(head)) + payload


payload = converted(small, ".jpg")
put("thumbnail-cache", "entry", b"\x00" + cache_entry(payload))
put("thumbnail-cache", "sealed-with-analysis", b"\x01" + cache_entry(payload, flags=1))
put("thumbnail-cache", "sealed-grey", b"\x01" + cache_entry(converted(small + ["-colorspace", "Gray"], ".jpg")))

# ---- The photo library's edit record, and command-line arguments' bytes.
record_data = base64.b64encode(b'{"exposure":0.5,"v":1}').decode()
put("adjustment-record", "record.vxadjust",
    '{"identifier":"com.tarnholm.orvane","version":"1.0","data":"' + record_data + '"}')
put("adjustment-record", "foreign.vxadjust", '{"identifier":"com.other","version":"2.0","data":""}')
put("argument-bytes", "latin1", b"/photos/caf\xe9.jpg")
put("argument-bytes", "utf8", "/photos/café/東京.jpg")
put("argument-bytes", "surrogate-bytes", b"\xed\xb2\x80\xed\xa0\x80--open=\xff")
