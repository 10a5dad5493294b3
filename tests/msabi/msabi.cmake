# Included by the Microsoft-ABI build (standins/msabi/): the slot probe over
# this project's interface headers, compiled in Microsoft's ABI.
zq_msabi_program(msabi_slot_probe slot_probe_msabi ${ZQ_MSABI_TEST_DIR} ${ZQ_PROJECT_ROOT}/tests/msabi/slot_probe.cpp)
target_include_directories(msabi_slot_probe PRIVATE ${ZQ_PROJECT_ROOT})
