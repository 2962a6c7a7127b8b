# Every dependency is a Debian package (see scripts/deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(SQLite3 REQUIRED)

pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
pkg_check_modules(ENET REQUIRED IMPORTED_TARGET libenet)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
# The fleet's room directory (kelm-server only).
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)

# Dear ImGui ships as a static archive with its backends inside.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)

# Recast/Detour has no pkg-config file.
find_path(RECAST_INCLUDE_DIR recastnavigation/DetourCrowd.h REQUIRED)
foreach(lib Recast Detour DetourCrowd DetourTileCache)
  find_library(RECAST_${lib}_LIB ${lib} REQUIRED)
endforeach()
add_library(kelm_recast INTERFACE)
target_include_directories(kelm_recast SYSTEM INTERFACE ${RECAST_INCLUDE_DIR}/recastnavigation)
target_link_libraries(kelm_recast INTERFACE
  ${RECAST_DetourTileCache_LIB} ${RECAST_DetourCrowd_LIB} ${RECAST_Detour_LIB} ${RECAST_Recast_LIB})

if(KELM_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KELM_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
