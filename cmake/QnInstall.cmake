# Install layout of a Debian system service: programs, bus files, systemd units, man pages.
# Included from the top-level CMakeLists.txt after every program target exists.
include(GNUInstallDirs)

# The system bus reads policies and activation files only under /usr/share/dbus-1 (and /etc),
# whatever the install prefix; DESTDIR still applies.
set(QN_DBUS_DATADIR "/usr/share/dbus-1" CACHE PATH "Directory of the system bus's data files")

# systemd's own answer for the unit directory, else the Debian default under the prefix.
pkg_get_variable(QN_PKG_SYSTEMD_UNITDIR systemd systemdsystemunitdir)
if(QN_PKG_SYSTEMD_UNITDIR)
  set(qn_unitdir_default "${QN_PKG_SYSTEMD_UNITDIR}")
else()
  set(qn_unitdir_default "lib/systemd/system")
endif()
set(QN_SYSTEMD_UNITDIR "${qn_unitdir_default}" CACHE PATH "Directory of the system units")

# Which build a first bus call starts: both activation files claim the same bus name, so one
# system has one of them (the Debian packages each ship their own and conflict).
set(QN_BUS_ACTIVATION "qn-hid-server" CACHE STRING
    "Unit that D-Bus activation starts: qn-hid-server, qn-hid-server-expander or none")
set_property(CACHE QN_BUS_ACTIVATION PROPERTY STRINGS qn-hid-server qn-hid-server-expander none)
if(NOT QN_BUS_ACTIVATION MATCHES "^(qn-hid-server|qn-hid-server-expander|none)$")
  message(FATAL_ERROR "QN_BUS_ACTIVATION is '${QN_BUS_ACTIVATION}': qn-hid-server, "
                      "qn-hid-server-expander or none")
elseif(NOT QN_BUS_ACTIVATION STREQUAL "none" AND NOT TARGET ${QN_BUS_ACTIVATION})
  message(WARNING "QN_BUS_ACTIVATION names ${QN_BUS_ACTIVATION}, which this tree does not "
                  "build: no activation file is installed")
endif()

set(qn_bus_name "vorn.zorvik.Quorrin.Hid")

# install(FILES) finds a missing file only at install time; a missing page fails the configure.
function(qn_require_file path)
  if(NOT EXISTS "${PROJECT_SOURCE_DIR}/${path}")
    message(FATAL_ERROR "${path} is missing from the source tree")
  endif()
endfunction()
set(qn_gen "${PROJECT_BINARY_DIR}/install")

# qn_install_service(<program>): its unit, its activation file (under install/<program>/ in
# the build tree, installed when it is the chosen one) and its man page. The unit is written
# at install time, so ExecStart names the prefix that `cmake --install --prefix` was given.
function(qn_install_service program)
  install(CODE "
    set(program \"${program}\")
    set(QN_INSTALL_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/systemd/${program}.service.in\"
                   \"${qn_gen}/${program}.service\" @ONLY)")
  install(FILES "${qn_gen}/${program}.service" DESTINATION "${QN_SYSTEMD_UNITDIR}")
  configure_file("${PROJECT_SOURCE_DIR}/dbus/activation.service.in"
                 "${qn_gen}/${program}/${qn_bus_name}.service" @ONLY)
  if(QN_BUS_ACTIVATION STREQUAL program)
    install(FILES "${qn_gen}/${program}/${qn_bus_name}.service"
            DESTINATION "${QN_DBUS_DATADIR}/system-services")
  endif()
  qn_require_file("man/${program}.8")
  install(FILES "${PROJECT_SOURCE_DIR}/man/${program}.8" DESTINATION "${CMAKE_INSTALL_MANDIR}/man8")
endfunction()

qn_install_service(qn-hid-server)
# The expander program installs itself (expander/CMakeLists.txt); its unit and files here.
qn_install_service(qn-hid-server-expander)

install(FILES "${PROJECT_SOURCE_DIR}/dbus/${qn_bus_name}.xml"
              "${PROJECT_SOURCE_DIR}/dbus/${qn_bus_name}.expander.xml"
        DESTINATION "${QN_DBUS_DATADIR}/interfaces")
install(FILES "${PROJECT_SOURCE_DIR}/dbus/${qn_bus_name}.conf"
        DESTINATION "${QN_DBUS_DATADIR}/system.d")
# The group the policy lets call the LED methods, for systemd-sysusers.
pkg_get_variable(QN_PKG_SYSUSERSDIR systemd sysusersdir)
if(NOT QN_PKG_SYSUSERSDIR)
  set(QN_PKG_SYSUSERSDIR "lib/sysusers.d")
endif()
set(QN_SYSUSERSDIR "${QN_PKG_SYSUSERSDIR}" CACHE PATH "Directory of systemd-sysusers files")
install(FILES "${PROJECT_SOURCE_DIR}/systemd/qn-hid-server.sysusers"
        DESTINATION "${QN_SYSUSERSDIR}" RENAME qn-hid-server.conf)
# The expander build's own user and its device groups, and the udev rule that gives those
# groups the devices.
install(FILES "${PROJECT_SOURCE_DIR}/systemd/qn-hid-server-expander.sysusers"
        DESTINATION "${QN_SYSUSERSDIR}" RENAME qn-hid-server-expander.conf)
pkg_get_variable(QN_PKG_UDEVDIR udev udevdir)
if(NOT QN_PKG_UDEVDIR)
  set(QN_PKG_UDEVDIR "lib/udev")
endif()
set(QN_UDEVRULESDIR "${QN_PKG_UDEVDIR}/rules.d" CACHE PATH "Directory of the udev rules")
install(FILES "${PROJECT_SOURCE_DIR}/systemd/qn-hid-server-expander.udev"
        DESTINATION "${QN_UDEVRULESDIR}" RENAME 60-qn-hid-server-expander.rules)

# The operator CLI.
install(TARGETS qn-hidctl DESTINATION "${CMAKE_INSTALL_BINDIR}")
qn_require_file("man/qn-hidctl.1")
install(FILES "${PROJECT_SOURCE_DIR}/man/qn-hidctl.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
