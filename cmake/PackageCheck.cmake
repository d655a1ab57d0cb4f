# Run by CPack once the files are staged: a package without the generated
# operator files (built by the default target, not by ./run.sh) is refused.
file(GLOB_RECURSE staged RELATIVE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(wanted
    share/man/man1/vornd.1.gz share/man/man1/vorn-qt.1.gz share/man/man1/vorn-cli.1.gz share/man/man1/vorn-tx.1.gz
    share/doc/vornd/examples/vorn.conf
    share/bash-completion/completions/vornd share/bash-completion/completions/vorn-cli
    share/bash-completion/completions/vorn-tx)
  list(FILTER staged EXCLUDE REGEX "^$")
  set(found FALSE)
  foreach(path ${staged})
    if(path MATCHES "(^|/)${wanted}$")
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "The package lacks ${wanted}: build the default target (or operator-files) first, "
                        "with help2man and python3 installed")
  endif()
endforeach()
