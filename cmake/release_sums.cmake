# zq_write_sorted(<lines> <file>): writes each "KEY<tab>LINE" of <lines> as
# LINE, in the order of the keys (the file names, so that the order does not
# depend on the folders' listing).
function(zq_write_sorted lines out)
  list(SORT lines)
  set(text "")
  foreach(line ${lines})
    string(REGEX REPLACE "^[^\t]*\t" "" line "${line}")
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${out} "${text}")
endfunction()

# zq_write_sums(<stage> <top> <file>): SHA256SUMS in sha256sum's form,
# sorted by path, of every file that cpack's staging folder <stage> holds for
# the zip's top folder <top>, written to <file>. Included by the scripts cpack
# runs before it packs a zip.
function(zq_write_sums stage top out)
  file(GLOB components LIST_DIRECTORIES true ${stage}/*)
  set(lines "")
  foreach(component ${components})
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${component}/${top} ${component}/${top}/*)
    foreach(f ${files})
      file(SHA256 ${component}/${top}/${f} sum)
      if(NOT f STREQUAL "SHA256SUMS")
        list(APPEND lines "${f}\t${sum}  ${f}")
      endif()
    endforeach()
  endforeach()
  zq_write_sorted("${lines}" ${out})
endfunction()
