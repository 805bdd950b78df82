# `cpack` builds a Debian package of the installed program.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dravik-resume-refresher)
set(CPACK_PACKAGE_VENDOR Dravik)
set(CPACK_PACKAGE_CONTACT "Dravik <support@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps your resume on a recruitment site fresh")
set(CPACK_PACKAGE_DESCRIPTION
    "Shows a recruitment site in a built-in browser and clicks its resume update button once on\n"
    "request or every N seconds, reporting each refresh with its date and time.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.example.com/")
# Shared libraries found by dpkg-shlibdeps; beside them what is loaded at run time: the engine's
# helper process and data, the X11 platform plugin, a font for the Chinese captions, and libsecret,
# which QtKeychain opens only when it is asked for a password; the certificates that the alerts'
# https and e-mail connections are checked against. The keyring that keeps the sites'
# passwords is recommended: the program runs without one, only keeping no passwords.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6webenginecore6-bin, libqt6webengine6-data, qt6-qpa-plugins, libqt6sql6-sqlite, fonts-noto-cjk, libsecret-1-0, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine, gnome-keyring")
include(CPack)
