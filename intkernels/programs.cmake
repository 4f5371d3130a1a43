# Programs of intkernels/: one add_program line each.
