#!/usr/bin/env python3
"""Writes the release archive dist/lumzprls-VERSION-win32.zip.

The archive holds the DLL, the install note, the host interface, the
license and SHA256SUMS. Its bytes depend only on those files and the
commit: entries are sorted, stored uncompressed (no compressor version in
the bytes), with fixed attributes and the commit's time (SOURCE_DATE_EPOCH
when set).
usage: dist.py DLL OUT_DIR
"""
import hashlib
import os
import re
import subprocess
import sys
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def git(*args):
    return subprocess.run(["git", "-C", ROOT, *args], check=True, capture_output=True,
                          text=True).stdout.strip()


def version():
    with open(os.path.join(ROOT, "image", "release.h")) as f:
        m = re.search(r'#define LUMZPRLS_SHORT_RELEASE "([^"]+)"', f.read())
    return m.group(1)


def main(dll, out_dir):
    ver = version()
    commit = git("rev-parse", "HEAD")
    if git("status", "--porcelain", "--untracked-files=no"):
        print("dist: the tree has uncommitted changes; this archive is not the commit's",
              file=sys.stderr)
        commit += " plus uncommitted changes"
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or git("log", "-1", "--format=%ct"))
    # Zip times are local fields from 1980 on; UTC keeps them the same everywhere.
    stamp = time.gmtime(max(epoch, 315532800))[:6]

    with open(os.path.join(ROOT, "docs", "install.md")) as f:
        note = f.read().replace("@LUMZPRLS_VERSION@", ver).replace("@LUMZPRLS_COMMIT@", commit)
    files = {"lumzprls.dll": open(dll, "rb").read(),
             "INSTALL.md": note.encode(),
             "host-interface.md": open(os.path.join(ROOT, "docs", "host-interface.md"), "rb").read(),
             "LICENSE": open(os.path.join(ROOT, "LICENSE"), "rb").read()}
    files["SHA256SUMS"] = "".join("%s  %s\n" % (hashlib.sha256(files[n]).hexdigest(), n)
                                  for n in sorted(files)).encode()

    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "lumzprls-%s-win32.zip" % ver)
    with zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_STORED) as z:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, stamp)
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            z.writestr(info, files[name])
    os.replace(path + ".tmp", path)
    print("dist: %s (%d bytes, lumzprls.dll sha256 %s)"
          % (os.path.relpath(path, ROOT), os.path.getsize(path),
             hashlib.sha256(files["lumzprls.dll"]).hexdigest()))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(sys.argv[1], sys.argv[2])
