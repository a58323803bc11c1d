; Read by makensis before the installer script (NSISCONFDIR): a 64-bit Unicode installer, so
; that the Chinese names survive and no 32-bit Windows layer is needed to run it.
Target amd64-unicode
