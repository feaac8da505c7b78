"""A temporary system root for the set-up helper and the package: its certificate store and what
changed in it."""
import os, shutil, subprocess

def update_ca_certificates(prefix):
    # Each folder named on its own, as the set-up helper does: older versions have no --sysroot.
    return ["update-ca-certificates", "--certsconf", f"{prefix}/etc/ca-certificates.conf",
            "--certsdir", f"{prefix}/usr/share/ca-certificates", "--localcertsdir", f"{prefix}/usr/local/share/ca-certificates",
            "--etccertsdir", f"{prefix}/etc/ssl/certs", "--hooksdir", f"{prefix}/etc/ca-certificates/update.d"]

def make_prefix(prefix):
    """A system root holding the certificate store as the package leaves it."""
    os.makedirs(os.path.join(prefix, "etc/ssl/certs"))
    os.makedirs(os.path.join(prefix, "etc/systemd"))
    os.makedirs(os.path.join(prefix, "usr/local/share/ca-certificates"))
    shutil.copy("/etc/ca-certificates.conf", os.path.join(prefix, "etc/ca-certificates.conf"))
    shutil.copytree("/usr/share/ca-certificates", os.path.join(prefix, "usr/share/ca-certificates"))
    subprocess.run(update_ca_certificates(prefix), capture_output=True, check=True)

def snapshot(prefix, skip=()):
    """Every path below the prefix with its content, but the folders in `skip` (relative to it)."""
    out = {}
    for base, dirs, files in os.walk(prefix):
        if os.path.relpath(base, prefix).startswith(tuple(skip)):
            continue
        for name in dirs + files:
            p = os.path.join(base, name)
            if os.path.islink(p):
                out[p] = "link:" + os.readlink(p)
            elif os.path.isfile(p):
                with open(p, "rb") as f:
                    out[p] = f.read()
            else:
                out[p] = "dir"
    return out
