# The Debian package, made with `cpack -G DEB` in a build tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/package-test.sh builds it, installs it into a clean root
# and purges it). It holds what `cmake --install` installs: norvex, norvexd, the mount helper, the
# login unit, the manual pages and the bash completion. dpkg-shlibdeps finds the libraries' packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Norvex developers <norvex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypted drive: an encrypted storage folder mounted as a drive")
set(CPACK_PACKAGE_DESCRIPTION "norvexd shows an encrypted storage folder as a mounted drive through FUSE; norvex \
makes keys, mounts and unmounts drives, and mount.fuse.norvex mounts them from /etc/fstab.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# fusermount3, which mounts and unmounts a drive for a user; the libraries come from shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fuse3")
set(CPACK_STRIP_FILES ON)
include(CPack)
