# Writes cpack's ZIP again from its staging tree so that the archive's bytes
# depend on the files alone: cpack adds the entries in the order in which the
# file system lists them and records the packer's user and group, and the
# folders that the install makes take the packer's umask. Here the entries
# go in byte order of their names, every time is SOURCE_DATE_EPOCH, every
# folder is rwxr-xr-x, and zip -X leaves out the owner and the extra times.
# Run by cpack after it made the ZIP (CPACK_POST_BUILD_SCRIPTS), before it
# copies it out.
include(${CMAKE_CURRENT_LIST_DIR}/source-date-epoch.cmake)
find_program(WEDGE_ZIP zip)
if(NOT WEDGE_ZIP)
  message(FATAL_ERROR "zip not found: the release ZIP is written with it (scripts/setup.sh --release installs it)")
endif()

set(stage "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${stage}" "${stage}/*")
list(SORT entries)
if(NOT entries)
  message(FATAL_ERROR "nothing staged in ${stage}")
endif()
set(absolute_entries ${entries})
list(TRANSFORM absolute_entries PREPEND "${stage}/")
set(folders "")
foreach(entry IN LISTS absolute_entries)
  if(IS_DIRECTORY "${entry}")
    list(APPEND folders "${entry}")
  endif()
endforeach()
if(folders)
  file(CHMOD ${folders} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                    WORLD_EXECUTE)
endif()
# touch reads the time in UTC (the @ form); zip writes it as a local DOS time,
# and cmake/source-date-epoch.cmake has put the zone at UTC.
execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${absolute_entries} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "touch failed: ${status}")
endif()
list(JOIN entries "\n" listing)
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/zip-entries.txt" "${listing}\n")

foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  set(fresh "${archive}.fresh.zip")
  file(REMOVE "${fresh}")
  execute_process(COMMAND "${WEDGE_ZIP}" -q -X -@ "${fresh}" WORKING_DIRECTORY "${stage}"
                  INPUT_FILE "${CPACK_TOPLEVEL_DIRECTORY}/zip-entries.txt" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zip failed for ${archive}: ${status}")
  endif()
  file(RENAME "${fresh}" "${archive}")
endforeach()
