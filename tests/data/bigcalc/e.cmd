echo 'scale=16310; s=1; t=1; for (k=1; k<=5200; k++) { t=t/k; s=s+t }; s' | BC_LINE_LENGTH=0 bc -l | cut -c1-16302 > e.txt
