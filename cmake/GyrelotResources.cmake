# What a user sees of our Windows programs and DLLs in Explorer: the version
# information (product, company, description, file and product version, all from
# project()'s version), and for the programs an icon and the application manifest.

set(GYRELOT_PRODUCT "Gyrelot")
set(GYRELOT_COMPANY "Gyrelot Games")
set(GYRELOT_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)
if(WIN32)
  enable_language(RC)
endif()

# gyrelot_version_resource(<target> DESCRIPTION <text> [ICON <.ico>] [MANIFEST])
# Adds the version information to a program or DLL target; ICON and MANIFEST add the
# icon (as icon 1) and the manifest (cmake/windows/program.manifest). The texts are
# ASCII: windres would read anything else in the code page of the build machine.
function(gyrelot_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(R "MANIFEST" "DESCRIPTION;ICON" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  get_target_property(output ${target} OUTPUT_NAME)
  if(NOT output)
    set(output ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(GYRELOT_RC_FILE_TYPE VFT_APP)
    set(GYRELOT_RC_FILE_NAME ${output}.exe)
  else()
    set(GYRELOT_RC_FILE_TYPE VFT_DLL)
    set(GYRELOT_RC_FILE_NAME ${output}.dll)
  endif()
  set(GYRELOT_RC_DESCRIPTION "${R_DESCRIPTION}")
  set(GYRELOT_RC_INTERNAL_NAME ${output})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  configure_file(${GYRELOT_RESOURCE_DIR}/version.rc.in ${dir}/version.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/version.rc)
  if(R_ICON OR R_MANIFEST)
    if(NOT R_ICON OR NOT R_MANIFEST)
      message(FATAL_ERROR "gyrelot_version_resource(${target}): a program gets both ICON and MANIFEST")
    endif()
    gyrelot_manifest_resource(${target} ICON ${R_ICON})
  endif()
endfunction()

# gyrelot_manifest_resource(<target> [ICON <.ico>])
# The application manifest (and icon 1) alone: for test programs that show the
# programs' windows and must see the controls the programs see (common controls 6).
function(gyrelot_manifest_resource target)
  cmake_parse_arguments(R "" "ICON" "" ${ARGN})
  if(NOT R_ICON)
    set(R_ICON ${PROJECT_SOURCE_DIR}/assets/icons/Gyrelot.ico)
  endif()
  set(GYRELOT_RC_ICON ${R_ICON})
  set(GYRELOT_RC_MANIFEST ${GYRELOT_RESOURCE_DIR}/program.manifest)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  configure_file(${GYRELOT_RESOURCE_DIR}/program.rc.in ${dir}/program.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/program.rc)
  # windres does not see the files a resource script names: rebuild when they change.
  set_source_files_properties(${dir}/program.rc PROPERTIES OBJECT_DEPENDS "${R_ICON};${GYRELOT_RC_MANIFEST}")
endfunction()

# The version for the scripts that package and check a build (scripts/package-win32.sh,
# tests/release/): they read it here instead of parsing this project's files.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/gyrelot-version.txt CONTENT "@PROJECT_VERSION@\n" @ONLY)
