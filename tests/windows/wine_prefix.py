"""The Wine prefix the Windows tests share, and the host's log file inside it."""
import glob
import os

prefix = os.environ.get("SOLVARAY_WINEPREFIX") or os.path.join(
    os.environ.get("TMPDIR", "/tmp"), "solvaray-wine")
os.environ["SOLVARAY_WINEPREFIX"] = prefix


def log_path():
    found = [p for p in glob.glob(os.path.join(
        prefix, "drive_c/users/*/AppData/Roaming/SolvarayHost/host.log")) if "/Public/" not in p]
    return found[0] if found else None


def log_text(offset):
    """The log from the byte offset on."""
    p = log_path()
    if not p:
        return ""
    with open(p, "rb") as f:
        f.seek(offset)
        return f.read().decode("utf-8", "replace")
