# The one time that the release records (the stripped programs' PE headers,
# the ZIP's file times), so that two builds of one commit give the same
# bytes: SOURCE_DATE_EPOCH when the caller sets it, else the date of the
# source tree's commit, else 1980-01-01, the first time a ZIP can hold.
# strip and the archive writer both read SOURCE_DATE_EPOCH from the
# environment. Included by the install script and by cpack
# (CPACK_PROJECT_CONFIG_FILE); `cmake -P` on this file prints the time.
get_filename_component(_wedge_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(_wedge_epoch 315532800)
  find_program(_wedge_git git)
  if(_wedge_git)
    # Only the tree's own repository: a copy of the sources that sits inside
    # another checkout must not take that checkout's date.
    execute_process(COMMAND "${_wedge_git}" -C "${_wedge_source_dir}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE _wedge_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    RESULT_VARIABLE _wedge_status)
    if(_wedge_status EQUAL 0)
      get_filename_component(_wedge_top "${_wedge_top}" REALPATH)
      get_filename_component(_wedge_real_source_dir "${_wedge_source_dir}" REALPATH)
    endif()
    if(_wedge_status EQUAL 0 AND _wedge_top STREQUAL _wedge_real_source_dir)
      execute_process(COMMAND "${_wedge_git}" -C "${_wedge_source_dir}" log -1 --format=%ct
                      OUTPUT_VARIABLE _wedge_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                      RESULT_VARIABLE _wedge_status)
      if(_wedge_status EQUAL 0 AND _wedge_commit_time MATCHES "^[0-9]+$")
        set(_wedge_epoch ${_wedge_commit_time})
      endif()
    endif()
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${_wedge_epoch})
endif()
# A ZIP's DOS times are local times: the same on every machine only in one zone.
set(ENV{TZ} UTC0)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "$ENV{SOURCE_DATE_EPOCH}")
endif()
