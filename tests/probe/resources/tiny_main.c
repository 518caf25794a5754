/* A stand-in server executable: it only has to exist and carry (or lack) a version resource. */
int main(void)
{
    return 0;
}
