# Programs of intkernels/: one add_program line each.
add_program(sieve2 intkernels)
add_program(trials2 intkernels)
add_program(tabdv2 intkernels)
add_program(boards2 intkernels)
