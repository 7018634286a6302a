# Finds Recast, Detour and DetourCrowd as Debian's librecast-dev installs them. The package ships
# neither a pkg-config file nor a CMake package, so the headers and the three libraries are looked
# up by name and put behind one imported target, RecastNavigation::RecastNavigation. Its include
# directory is the folder that holds "recastnavigation/", so users include
# <recastnavigation/DetourNavMesh.h>.
#
# The target is GLOBAL: static engine libraries link it privately, and the executables that take
# those libraries (tests, fuzz replays, benchmarks) live in other directories.
include(FindPackageHandleStandardArgs)

find_path(RecastNavigation_INCLUDE_DIR NAMES recastnavigation/DetourNavMesh.h)
find_library(RecastNavigation_Recast_LIBRARY NAMES Recast)
find_library(RecastNavigation_Detour_LIBRARY NAMES Detour)
find_library(RecastNavigation_DetourCrowd_LIBRARY NAMES DetourCrowd)

find_package_handle_standard_args(RecastNavigation
  REQUIRED_VARS RecastNavigation_INCLUDE_DIR RecastNavigation_Recast_LIBRARY RecastNavigation_Detour_LIBRARY
                RecastNavigation_DetourCrowd_LIBRARY)

if(RecastNavigation_FOUND AND NOT TARGET RecastNavigation::RecastNavigation)
  add_library(RecastNavigation::RecastNavigation INTERFACE IMPORTED GLOBAL)
  # DetourCrowd uses Detour, so it comes first on the link line.
  set_target_properties(RecastNavigation::RecastNavigation PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${RecastNavigation_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${RecastNavigation_DetourCrowd_LIBRARY};${RecastNavigation_Detour_LIBRARY};${RecastNavigation_Recast_LIBRARY}")
endif()
mark_as_advanced(RecastNavigation_INCLUDE_DIR RecastNavigation_Recast_LIBRARY RecastNavigation_Detour_LIBRARY
                 RecastNavigation_DetourCrowd_LIBRARY)
