#!/usr/bin/python3
"""Writes the seed inputs of the icontheme fuzz target into
fuzz/corpus/icontheme/: small key files of the kinds the desktop keeps (an
index.theme with fixed, scalable, threshold and scaled directories and
parents, a folder's .directory, GTK's settings.ini, KDE's kdeglobals) and a
few awkward ones (CR LF line ends, keys before any group, unclosed groups,
repeated keys, locale keys, numbers that are not whole). Crashes found by
fuzzing are added beside them by hand, minimised, named crash-<what>. found/
holds inputs kept from fuzzing: a set-cover merge (-set_cover_merge=1) of a
run's corpus into these seeds.
"""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "icontheme")
os.makedirs(out, exist_ok=True)

seeds = {
    "index-theme": """[Icon Theme]
Name=Test
Comment=A theme with every kind of directory
Inherits=p,hicolor
Directories=16,32x32/apps,scalable/apps,a
ScaledDirectories=48x48@2/apps

[16]
Size=16
Type=Fixed

[32x32/apps]
Size=32
Type=Threshold
Threshold=2

[48x48@2/apps]
Size=48
Scale=2

[scalable/apps]
Size=64
MinSize=8
MaxSize=512
Type=Scalable

[a]
Size=24
""",
    "index-theme-crlf": "[Icon Theme]\r\nDirectories = 16 , a ,\r\n\r\n[16]\r\nSize = 16\r\n"
                        "[a]\r\nSize=x16\r\nScale=0\r\n",
    "index-theme-parents-loop": "[Icon Theme]\nInherits=t,p,t\nDirectories=b\n[b]\nSize=8\n"
                                "Scale=3\nType=Fixed\n",
    "index-theme-odd-names": "[Icon Theme]\nDirectories=../t/16,/16,,b/../a,16\n"
                             "[../t/16]\nSize=16\n[16]\nSize=16\n",
    "directory": "[Desktop Entry]\nIcon=folder-music\n# a comment\n; another\n",
    "directory-absolute": "[Desktop Entry]\nIcon=/home/user/Pictures/mine.png\nIcon=second\n",
    "settings-ini": "[Settings]\ngtk-icon-theme-name = Adwaita\n"
                    "gtk-theme-name=Adwaita-dark\n",
    "kdeglobals": "[General]\nColorScheme=Breeze\n\n[Icons]\nTheme=breeze\n"
                  "[Icons][$i]\nTheme=locked\n",
    "awkward": "stray=before any group\n[unclosed\nName=lost\n[]\n=no key\n[Icon Theme]\n"
               "Name[de]=Prüfung\nName=first\nName=second\n\tName = third\n"
               "Directories=16\n[16\nSize=2147483647\n",
}

for name, text in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(text.encode("utf-8"))
