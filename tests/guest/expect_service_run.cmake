# Runs a guest program under the reference profile's GPU timing (the reference-timing GPU service
# owns the CPU step boundary) with the frame-return captures and the e-survey on, then checks the
# run: the program's own status 0, the e-survey's five lines, and the captured GPU clock of the
# first frame returns.
#   cmake -DPSX_RUN=<psx-run> -DPROGRAM=<exe> -DCAPTURE_DIR=<fresh folder> -P expect_service_run.cmake
#
# The frame requests fall where the NTSC raster puts them, from a cold start at cycle 0: line 0 is
# 3212 visible clocks, every later line 3213 - (its index since the start & 1), each plus 200 blank
# clocks; a progressive field has 263 lines. The first field brings no request (no line 0 seen
# since the start); the request of field f is raised where its line 256 starts (vertical blank
# begins), global line 263 f + 256, at the first cycle t with t x 103896 >= clocks x 65536:
#   field 1: line 519 at 1,771,087 clocks -> cycle 1,117,175
#   field 2: line 782 at 2,668,574 clocks -> cycle 1,683,296
# Each is taken at the CPU step boundary that follows, within one instruction's cycles.
set(kExpectedRequests 1117175 1683296)
set(kInstructionSlack 64)

file(REMOVE_RECURSE "${CAPTURE_DIR}")
file(MAKE_DIRECTORY "${CAPTURE_DIR}")
# The reference devices check only that an input route is named; the runner plays none.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad
          PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster PSX_INPUT_ROUTE_FILE=${PROGRAM}
          PSX_INPUT_ROUTE_CAPTURE_DIR=${CAPTURE_DIR} PSX_SOURCE_CPU_RETURN_PROBE=1 PSX_E_SURVEY=1
          ${PSX_RUN} ${PROGRAM}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
set(all "${out}${err}")
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "expected exit status 0, got '${result}'\n${all}")
endif()
set(survey "\\[e-survey\\] boundaries=([0-9]+) queue_nonzero=[0-9]+ words_nonzero=[0-9]+ words_total=[0-9]+ budget_nonzero=[0-9]+\n\\[e-survey\\] source-dma live: upload=[0-9]+ ll=[0-9]+ spu=[0-9]+ \\(of ([0-9]+) boundaries\\)\n\\[e-survey\\] IRQ_TIMING transient: source_irq_slot_nonzero=[0-9]+ s_defer_switch_nonzero=[0-9]+ \\(of ([0-9]+)\\)\n\\[e-survey\\] source-sio fsm live: pad_ack=[0-9]+ memcard=[0-9]+ \\(of ([0-9]+) boundaries\\)\n\\[e-survey\\] source-sio sizes: ")
if(NOT err MATCHES "${survey}")
  message(FATAL_ERROR "no e-survey lines in order:\n${all}")
endif()
set(returns ${CMAKE_MATCH_1})
foreach(count ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
  if(NOT count EQUAL returns)
    message(FATAL_ERROR "e-survey counts disagree (${returns}, ${count}):\n${err}")
  endif()
endforeach()
list(LENGTH kExpectedRequests wanted)
if(returns LESS wanted)
  message(FATAL_ERROR "only ${returns} frame returns:\n${all}")
endif()

file(STRINGS "${CAPTURE_DIR}/gpu-clock.tsv" rows)
list(LENGTH rows row_count)
math(EXPR data_rows "${row_count} - 1")
if(NOT data_rows EQUAL returns)
  message(FATAL_ERROR "gpu-clock.tsv has ${data_rows} rows for ${returns} frame returns")
endif()
file(STRINGS "${CAPTURE_DIR}/cpu-return.tsv" cpu_rows)
list(LENGTH cpu_rows cpu_row_count)
if(NOT cpu_row_count EQUAL row_count)
  message(FATAL_ERROR "cpu-return.tsv has ${cpu_row_count} lines, gpu-clock.tsv ${row_count}")
endif()
set(frame 0)
foreach(request ${kExpectedRequests})
  math(EXPR frame "${frame} + 1")
  list(GET rows ${frame} row)
  string(REPLACE "\t" ";" fields "${row}")
  # frame, service_cycle, gpu_due, dma_due, frame_request, raster_cycle, fraction, remaining,
  # line_phase, scanline, lines, field, mode, start, end, blank
  list(GET fields 0 row_frame)
  list(GET fields 1 taken)
  list(GET fields 4 requested)
  list(GET fields 9 scanline)
  list(GET fields 10 lines)
  list(GET fields 15 blank)
  if(NOT row_frame EQUAL frame OR NOT requested EQUAL request)
    message(FATAL_ERROR "return ${frame}: request at ${requested}, expected ${request}\n${row}")
  endif()
  math(EXPR late "${taken} - ${requested}")
  if(late LESS 0 OR late GREATER kInstructionSlack)
    message(FATAL_ERROR "return ${frame} taken at ${taken}, ${late} cycles after its request\n${row}")
  endif()
  if(NOT scanline EQUAL 256 OR NOT lines EQUAL 263 OR NOT blank EQUAL 1)
    message(FATAL_ERROR "return ${frame} not at the start of vertical blank: ${row}")
  endif()
endforeach()
