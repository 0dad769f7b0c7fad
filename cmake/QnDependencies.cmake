# Third-party libraries, all from the distribution; their headers are SYSTEM includes.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.71 REQUIRED)

pkg_check_modules(DBUSCXX REQUIRED IMPORTED_TARGET dbus-c++-1)
pkg_check_modules(GPIODCXX REQUIRED IMPORTED_TARGET libgpiodcxx)

find_program(DBUSXX_XML2CPP dbusxx-xml2cpp REQUIRED)

# pkg-config's imported targets carry plain include directories; mark them SYSTEM.
foreach(dep PkgConfig::DBUSCXX PkgConfig::GPIODCXX)
  get_target_property(dirs ${dep} INTERFACE_INCLUDE_DIRECTORIES)
  if(dirs)
    set_target_properties(${dep} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${dirs}")
  endif()
endforeach()

add_library(qn_boost INTERFACE)
target_include_directories(qn_boost SYSTEM INTERFACE ${Boost_INCLUDE_DIRS})

# The Raspberry Pi host library: the system's when present, otherwise src/bcm_host.
find_library(BCM_HOST_LIBRARY bcm_host PATHS /opt/vc/lib)
find_path(BCM_HOST_INCLUDE_DIR bcm_host.h PATHS /opt/vc/include)

if(QN_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
endif()
