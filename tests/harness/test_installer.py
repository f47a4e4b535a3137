"""Windows Installer's name for a product in its registry keys."""
from winebox.msiexec import squashed


def test_a_product_code_squashed_as_the_registry_names_it():
    # The 1.0.0.0 package's product code, and the key Wine's msiexec made for it.
    assert squashed("{95B224F4-0FF6-53BF-8135-48D82F772522}") == "4F422B596FF0FB351853848DF2775222"
