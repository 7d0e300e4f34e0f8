# Run by CPack on its staging tree before it makes the package: the man pages
# are compressed and the programs stripped, as Debian keeps them. A strip
# drops the server's driver image along with the debugging data, so the
# image is appended again.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT CPACK_QB_STRIP)
  set(CPACK_QB_STRIP strip)
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "package: ${ARGN} failed")
  endif()
endfunction()

# Split into packages, the tree holds one folder for each.
if(EXISTS "${root}/usr")
  set(trees "${root}")
else()
  file(GLOB trees LIST_DIRECTORIES true "${root}/*")
endif()
foreach(tree ${trees})
  file(GLOB pages "${tree}/usr/share/man/man*/*.[0-9]")
  foreach(page ${pages})
    run(gzip -9 -n -f "${page}")
  endforeach()

  file(GLOB programs "${tree}/usr/bin/*")
  foreach(program ${programs})
    run("${CPACK_QB_STRIP}" --strip-unneeded --remove-section=.comment --remove-section=.note
        "${program}")
  endforeach()
  if(EXISTS "${tree}/usr/bin/quillbank")
    run("${CPACK_QB_MKIMAGE}" append "${tree}/usr/bin/quillbank")
  endif()
endforeach()
