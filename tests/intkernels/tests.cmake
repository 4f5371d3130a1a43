# Tests of intkernels/: one add_program_test line each.
add_program_test(sieve2 intkernels)
add_program_test(trials2 intkernels)
add_program_test(tabdv2 intkernels)
add_program_test(boards2 intkernels)
