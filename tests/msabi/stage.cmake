# Lays out one installation per Microsoft-ABI test: the g++ build's staged
# host and agent folders, with the Microsoft-ABI peers named by the variant
# copied over their g++ stand-ins.
#   cmake -DGPP_STAGE=... -DMSABI_STAGE=... -DOUT=... -P stage.cmake
# Every file is copied on every run. file(COPY) skips a file whose time
# stamp matches the one already there, and time stamps rounded to the
# second do match after an incremental build: a test then ran the g++ host
# where the Microsoft-ABI one belonged. The folders are emptied first, so
# nothing stale stays either.
set(variants host framework log msgbus hostconfig all)
set(peers_host host/zquserhost.exe)
set(peers_framework agent/framework.dll)
set(peers_log agent/log.dll)
set(peers_msgbus host/msgbus.dll)
set(peers_hostconfig host/hostconfig.dll)
set(peers_all ${peers_host} ${peers_framework} ${peers_log} ${peers_msgbus} ${peers_hostconfig})
foreach(variant ${variants})
  set(dir ${OUT}/${variant})
  foreach(folder host agent)
    file(REMOVE_RECURSE ${dir}/${folder})
    file(COPY ${GPP_STAGE}/${folder} DESTINATION ${dir})
  endforeach()
  string(REPLACE ";" "\n" listed "${peers_${variant}}")
  file(WRITE ${dir}/msabi-peers.txt "${listed}\n")
  foreach(peer ${peers_${variant}})
    file(COPY_FILE ${MSABI_STAGE}/${peer} ${dir}/${peer})
  endforeach()
endforeach()
